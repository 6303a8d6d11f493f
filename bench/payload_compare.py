"""Runs the payload benchmark and prints its tables.

usage: payload_compare.py BENCH_BINARY PYTHON_WITH_PILLOW [ROUNDS] [BUILDS]
Each round runs one payload_bench process and one Pillow process per sample,
one after the other (interleaved), each doing BUILDS timed builds after a
warm-up. Times are medians over all rounds; memory is the peak resident size
of the process and what the builds added over its size before the first one.
"""
import os
import statistics
import subprocess
import sys
import tempfile

SAMPLES = [
    "photo_640x480.jpg",
    "photo_1920x1080.jpg",
    "photo_4000x3000.jpg",
    "alpha_2048x1536.png",
]
HOSTILE = [
    "bitflipped_4000x3000.jpg",
    "truncated_4000x3000.jpg",
    "unknown.bin",
    "bomb_50000x50000.png",
    "bomb_13000x13000.png",
    "wide_10000000x1.tif",
]


def measure(command):
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    facts = {}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        facts[key] = value
    return {
        "times": [float(t) for t in facts["times_ms"].split()],
        "form": facts["form"],
        "peak_mb": int(facts["peak_rss_kb"]) / 1024,
        "added_mb": (int(facts["peak_rss_kb"]) - int(facts["rss_before_kb"])) / 1024,
    }


def main():
    bench, python = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    builds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="payload_bench_") as samples:
        subprocess.run([bench, "generate", samples], check=True)
        print(f"payload build, {rounds} rounds x {builds} builds, interleaved; "
              f"LORVANE_MAX_IMAGE_SIDE={os.environ.get('LORVANE_MAX_IMAGE_SIDE') or '512'} "
              f"LORVANE_JPEG_QUALITY={os.environ.get('LORVANE_JPEG_QUALITY') or '85'}")
        header = (f"{'image':<22} {'worker ms':>10} {'Pillow ms':>10} {'speed-up':>9} "
                  f"{'worker peak/added MB':>21} {'Pillow peak/added MB':>21}")
        print(header)
        print("-" * len(header))
        for name in SAMPLES:
            path = os.path.join(samples, name)
            ours, theirs = [], []
            for _ in range(rounds):
                ours.append(measure([bench, "run", path, str(builds)]))
                theirs.append(measure([python, os.path.join(here, "payload_pillow.py"), path, str(builds)]))
            ours_ms = statistics.median(t for m in ours for t in m["times"])
            theirs_ms = statistics.median(t for m in theirs for t in m["times"])
            print(f"{name:<22} {ours_ms:>10.1f} {theirs_ms:>10.1f} {theirs_ms / ours_ms:>8.2f}x "
                  f"{max(m['peak_mb'] for m in ours):>11.1f} / {max(m['added_mb'] for m in ours):>6.1f} "
                  f"{max(m['peak_mb'] for m in theirs):>11.1f} / {max(m['added_mb'] for m in theirs):>6.1f}")
        print()
        header = f"{'hostile file':<26} {'sent as':<16} {'ms':>8} {'peak MB':>9} {'added MB':>9}"
        print(header)
        print("-" * len(header))
        for name in HOSTILE:
            m = measure([bench, "run", os.path.join(samples, name), "1"])
            print(f"{name:<26} {m['form']:<16} {m['times'][0]:>8.1f} {m['peak_mb']:>9.1f} {m['added_mb']:>9.1f}")


if __name__ == "__main__":
    main()
