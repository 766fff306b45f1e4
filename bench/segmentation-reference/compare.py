#!/usr/bin/env python3
"""Compares two grey masks of one picture: the share of pixels whose values (0..1) differ by more
than 0.1, after bringing the second to the first's size. Exits 1 above the allowed share."""
import sys

from PIL import Image
import numpy as np

reference = np.asarray(Image.open(sys.argv[1]).convert('L'), dtype=np.float64) / 255
ours_image = Image.open(sys.argv[2]).convert('L')
if ours_image.size != (reference.shape[1], reference.shape[0]):
    ours_image = ours_image.resize((reference.shape[1], reference.shape[0]), Image.BILINEAR)
ours = np.asarray(ours_image, dtype=np.float64) / 255
far = float(np.mean(np.abs(reference - ours) > 0.1))
allowed = float(sys.argv[3]) if len(sys.argv) > 3 else 0.01
print(f"{sys.argv[1]}: {far * 100:.2f} % of pixels differ by more than 0.1 "
      f"(mean difference {np.mean(np.abs(reference - ours)):.4f})")
sys.exit(0 if far <= allowed else 1)
