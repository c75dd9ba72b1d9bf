"""Reads a PLY file with Open3D and compares it with the expected points and colours.

Usage: ply_open3d_check.py FILE.ply EXPECTED.txt
EXPECTED holds one line per point: x y z (decimal, exact for a float) and red green blue
bytes. Exit status 0 when Open3D reads the same points and colours, 1 otherwise."""
import sys

import numpy as np
import open3d as o3d


def main():
    ply, expected = sys.argv[1], sys.argv[2]
    want = np.loadtxt(expected, ndmin=2)
    cloud = o3d.io.read_point_cloud(ply, format="ply")
    points = np.asarray(cloud.points)
    colours = np.asarray(cloud.colors)
    if points.shape != (len(want), 3):
        print(f"points: {points.shape}, expected {(len(want), 3)}")
        return 1
    if not cloud.has_colors() or colours.shape != points.shape:
        print(f"colours: {colours.shape}, expected {points.shape}")
        return 1
    # Open3D holds doubles; the file's floats convert to them exactly.
    bad = np.flatnonzero((points.astype(np.float32) != want[:, :3].astype(np.float32)).any(axis=1))
    if len(bad):
        i = bad[0]
        print(f"{len(bad)} points differ; first: {i}: {points[i]} against {want[i, :3]}")
        return 1
    # Open3D scales byte colours to [0, 1].
    got = np.rint(colours * 255.0)
    bad = np.flatnonzero((got != want[:, 3:6]).any(axis=1))
    if len(bad):
        i = bad[0]
        print(f"{len(bad)} colours differ; first: {i}: {got[i]} against {want[i, 3:6]}")
        return 1
    print(f"open3d {o3d.__version__}: {len(want)} points and colours as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
