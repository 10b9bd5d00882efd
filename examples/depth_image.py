# A depth image of a terrain made of plain numpy arrays, with libKeLP's
# Python module: PYTHONPATH=build/bindings/python /usr/bin/python3 examples/depth_image.py
import matplotlib.pyplot as plt, numpy as np, kelp

n = 300                                                  # a 300 x 300 grid of hills
x, y = np.meshgrid(np.linspace(-1, 1, n), np.linspace(-1, 1, n))
vertices = np.stack([x, y, 0.15 * np.sin(5 * x) * np.cos(4 * y)], -1).reshape(-1, 3)
i = (np.arange(n - 1)[:, None] * n + np.arange(n - 1)).ravel()
triangles = np.concatenate([np.stack([i, i + 1, i + n + 1], 1), np.stack([i, i + n + 1, i + n], 1)])
scene = kelp.Scene(vertices, triangles)                  # reads the arrays in place

u, v = np.meshgrid(np.linspace(-0.5, 0.5, 640), np.linspace(0.3, -0.3, 400))
directions = np.stack([u, np.ones_like(u), v - 0.45], -1).reshape(-1, 3)   # need not be unit
hits = scene.cast_rays(np.tile([0.0, -2.2, 1.0], (len(directions), 1)), directions)
plt.imshow(hits["t_hit"].reshape(u.shape)); plt.colorbar(label="distance"); plt.show()
