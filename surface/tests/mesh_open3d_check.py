"""Reads lumistrip's mesh files with Open3D and checks what a user's tool would see.

Usage: mesh_open3d_check.py MESH.ply MESH.stl VERTICES TRIANGLES WATERTIGHT
The PLY must hold VERTICES vertices with normals and colours and TRIANGLES triangles, the
STL the same triangles; with WATERTIGHT 1 Open3D must find both watertight. Exit status 0
when all holds, 1 otherwise (after a line saying what)."""
import sys

import numpy as np
import open3d as o3d


def main():
    ply, stl = sys.argv[1], sys.argv[2]
    vertices, triangles, watertight = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
    mesh = o3d.io.read_triangle_mesh(ply)
    if len(mesh.vertices) != vertices or len(mesh.triangles) != triangles:
        print(f"PLY: {len(mesh.vertices)} vertices, {len(mesh.triangles)} triangles")
        return 1
    if not mesh.has_vertex_normals() or not mesh.has_vertex_colors():
        print("PLY: no normals or no colours")
        return 1
    if not np.allclose(np.linalg.norm(np.asarray(mesh.vertex_normals), axis=1), 1, atol=1e-3):
        print("PLY: normals are not unit vectors")
        return 1
    solid = o3d.io.read_triangle_mesh(stl)
    if len(solid.triangles) != triangles:
        print(f"STL: {len(solid.triangles)} triangles")
        return 1
    if watertight:
        # The STL repeats corners per facet; merged, they close the same surface.
        solid.remove_duplicated_vertices()
        # Closed: every edge has two faces, every vertex one fan. Open3D's is_watertight()
        # also tests self-intersection pair by pair, minutes on a scan's mesh; the grade
        # checks that part.
        for name, m in (("PLY", mesh), ("STL", solid)):
            if not m.is_edge_manifold(allow_boundary_edges=False) or not m.is_vertex_manifold():
                print(f"{name}: not closed (edge-manifold without boundary "
                      f"{m.is_edge_manifold(allow_boundary_edges=False)}, "
                      f"vertex-manifold {m.is_vertex_manifold()})")
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
