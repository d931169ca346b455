"""What the qdev menu-pages tests share: files in the test's folder, the command run headless, and
its printout cut into steps."""
import os
import subprocess


def write(folder, name, data):
    path = os.path.join(folder, name)
    if isinstance(data, bytes):
        with open(path, "wb") as f:
            f.write(data)
    else:
        with open(path, "w", encoding="utf-8") as f:
            f.write(data)
    return path


def run(qdev, *args, path_first=None, timeout=60):
    """qdev menu-pages with no display or sound; path_first goes before PATH (a stand-in program)."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    if path_first:
        env["PATH"] = path_first + ":" + os.environ.get("PATH", "")
    return subprocess.run([qdev, "menu-pages", *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, env=env)


def steps(out):
    """Each step's block of lines, by its number."""
    blocks, current = {}, None
    for line in out.splitlines():
        if line.startswith("step "):
            current = int(line.split()[1])
            blocks[current] = []
        if current is not None:
            blocks[current].append(line)
    return blocks
