#!/usr/bin/env python3
"""Builds the benchmark tree: FILES files over nested folders, the same every time.

    make_tree.py ROOT FILES [SHARE]

Folders hold 10 to 30 entries (the deepest a few more), nest up to 8 deep, one level
more for each fourfold past 1,000,000 files, so that trees of every size have folders
of the same sizes; names are mostly short, some long
(several that shorten alike), with blanks and non-ASCII letters; a few hidden folders
(with files, which are not listed). Modification times spread over three years, and
about SHARE percent of the files (default 1) fall on KNOWN_DATE (printed as the last
line, YYYY-MM-DD).
"""
import os
import random
import sys
import time
import calendar

KNOWN_DATE = (2025, 6, 15)
SPAN_END = calendar.timegm((2026, 1, 1, 0, 0, 0))
SPAN = 3 * 365 * 86400
KNOWN = calendar.timegm(KNOWN_DATE + (0, 0, 0))

LONG = ["Quarterly report {}.docx", "Project plan {}.xlsx", "Meeting notes {}.txt",
        "Grüße aus Köln {}.txt", "café menu {}.pdf", "résumé draft {}.doc",
        "photo 2024-{}.jpeg", "Ärger und Ödnis {}.md", "backup.tar.{}.gz"]
SHORT = ["file{}.txt", "data{}.bin", "img{}.png", "a{}.c", "notes{}", "x{}.h"]


def file_name(rng, i):
    r = rng.random()
    if r < 0.15:
        return rng.choice(LONG).format(i)
    if r < 0.2:
        return "my file {}.txt".format(i)
    return rng.choice(SHORT).format(i)


def mtime(rng, share):
    if rng.random() < share:
        return KNOWN + rng.randrange(86400)
    return SPAN_END - rng.randrange(SPAN)


def max_depth(total):
    depth = 8
    while total > 1000000 * 4 ** (depth - 8):
        depth += 1
    return depth


def build(root, total, share):
    rng = random.Random(20251215)
    deepest = max_depth(total)
    made = 0
    # (dir fd, files to place beneath, depth)
    stack = [(os.open(root, os.O_RDONLY | os.O_DIRECTORY), total, 0)]
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    hidden_left = 5
    while stack:
        dfd, budget, depth = stack.pop()
        fanout = rng.randint(10, 30)
        if budget <= fanout or depth >= deepest:
            here, subs = budget, 0
        else:
            subs = rng.randint(2, max(2, fanout // 2))
            here = fanout - subs
        names = set()
        for i in range(here):
            name = file_name(rng, i)
            while name in names:
                name = "f" + name
            names.add(name)
            fd = os.open(name, flags, 0o644, dir_fd=dfd)
            t = mtime(rng, share)
            os.utime(fd, (t, t))
            os.close(fd)
        made += here
        rest = budget - here
        if subs:
            cuts = sorted(rng.randrange(rest + 1) for _ in range(subs - 1))
            parts = [b - a for a, b in zip([0] + cuts, cuts + [rest])]
            for j, part in enumerate(parts):
                if hidden_left > 0 and depth == 1 and j == 0:
                    hidden_left -= 1
                    name = ".hidden{}".format(hidden_left)
                elif rng.random() < 0.1:
                    name = rng.choice(["Old projects {}", "Ünterlagen {}", "my stuff {}"]).format(j)
                else:
                    name = "dir{}".format(j)
                os.mkdir(name, 0o755, dir_fd=dfd)
                sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=dfd)
                stack.append((sub, part, depth + 1))
        # Folder times after their files, so that making them does not move them.
        t = mtime(rng, share)
        os.utime(dfd, (t, t))
        os.close(dfd)
    return made


if __name__ == "__main__":
    root, total = sys.argv[1], int(sys.argv[2])
    share = float(sys.argv[3]) / 100 if len(sys.argv) > 3 else 0.01
    os.makedirs(root, exist_ok=True)
    start = time.time()
    made = build(root, total, share)
    print("made {} files in {:.1f} s".format(made, time.time() - start), file=sys.stderr)
    print("%04d-%02d-%02d" % KNOWN_DATE)
