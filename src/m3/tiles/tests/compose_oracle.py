#!/usr/bin/python3
"""The 3D-over-below blend of one channel in numpy's integer arithmetic, for every (3D value t,
coverage alpha, below value b): writes FILE as 256 x 256 x 256 bytes indexed [alpha][t][b].

  compose_oracle.py FILE
"""
import sys

import numpy as np

alpha = np.arange(256, dtype=np.int32)[:, None, None]
t = np.arange(256, dtype=np.int32)[None, :, None]
b = np.arange(256, dtype=np.int32)[None, None, :]
((t * alpha + b * (255 - alpha)) // 255).astype(np.uint8).tofile(sys.argv[1])
