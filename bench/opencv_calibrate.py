#!/usr/bin/env python3
"""The yardstick of lumicalib's benchmark: OpenCV's own road from Python on a folder of
pose pairs ("Camera 1 Pose 01.png" ...): findChessboardCorners and cornerSubPix, each
camera's calibrateCamera, then stereoCalibrate. Usage: opencv_calibrate.py DIR [COLSxROWS]"""
import os, re, sys
import cv2
import numpy as np

folder = sys.argv[1]
cols, rows = (int(v) for v in (sys.argv[2] if len(sys.argv) > 2 else "9x6").split("x"))
board = np.zeros((cols * rows, 3), np.float32)
board[:, :2] = np.mgrid[0:cols, 0:rows].T.reshape(-1, 2)
names = {}
for n in os.listdir(folder):
    m = re.match(r"Camera ([12]) Pose (\d\d)\.", n)
    if m:
        names[(int(m.group(1)), int(m.group(2)))] = n
obj, img, size = [], ([], []), None
until = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.01)
for pose in sorted({p for _, p in names}):
    found = []
    for cam in (1, 2):
        if (cam, pose) not in names:
            break
        grey = cv2.imread(os.path.join(folder, names[(cam, pose)]), cv2.IMREAD_GRAYSCALE)
        size = grey.shape[::-1]
        ok, corners = cv2.findChessboardCorners(grey, (cols, rows), cv2.CALIB_CB_ADAPTIVE_THRESH | cv2.CALIB_CB_NORMALIZE_IMAGE)
        if not ok:
            break
        found.append(cv2.cornerSubPix(grey, corners, (11, 11), (-1, -1), until))
    if len(found) == 2:
        obj.append(board)
        img[0].append(found[0])
        img[1].append(found[1])
K, D = [None, None], [None, None]
for c in range(2):
    _, K[c], D[c], _, _ = cv2.calibrateCamera(obj, img[c], size, None, None)
rms = cv2.stereoCalibrate(obj, img[0], img[1], K[0], D[0], K[1], D[1], size, flags=cv2.CALIB_USE_INTRINSIC_GUESS)[0]
print(f"{len(obj)} pairs, stereo RMS {rms:.3f} px")
