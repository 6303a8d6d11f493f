"""Runs the payload benchmark and prints its tables.

usage: payload_compare.py BENCH_BINARY PYTHON_WITH_PILLOW [ROUNDS] [BUILDS]
Each round runs, for every sample, one payload_bench process, one Pillow
process and (for JPEGs) one bare libjpeg-turbo decode-and-encode process,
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
    "photo_6000x4000.jpg",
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


def median_ms(runs):
    return statistics.median(t for m in runs for t in m["times"])


def main():
    bench, python = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    builds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="payload_bench_") as samples:
        subprocess.run([bench, "generate", samples], check=True)
        ours = {name: [] for name in SAMPLES}
        theirs = {name: [] for name in SAMPLES}
        floor = {name: [] for name in SAMPLES}
        for _ in range(rounds):
            for name in SAMPLES:
                path = os.path.join(samples, name)
                ours[name].append(measure([bench, "run", path, str(builds)]))
                theirs[name].append(measure([python, os.path.join(here, "payload_pillow.py"), path, str(builds)]))
                if name.endswith(".jpg"):
                    floor[name].append(measure([bench, "bare", path, str(builds)]))
        print(f"payload build, {rounds} rounds x {builds} builds, interleaved; "
              f"LORVANE_MAX_IMAGE_SIDE={os.environ.get('LORVANE_MAX_IMAGE_SIDE') or '512'} "
              f"LORVANE_JPEG_QUALITY={os.environ.get('LORVANE_JPEG_QUALITY') or '85'}")
        print("bare = libjpeg-turbo decode of the whole file plus encode of a 512-pixel picture")
        header = (f"{'image':<22} {'worker ms':>10} {'Pillow ms':>10} {'vs Pillow':>10} {'bare ms':>8} "
                  f"{'vs bare':>8} {'worker peak/added MB':>21} {'Pillow peak/added MB':>21}")
        print(header)
        print("-" * len(header))
        for name in SAMPLES:
            ours_ms = median_ms(ours[name])
            theirs_ms = median_ms(theirs[name])
            bare = f"{median_ms(floor[name]):>8.1f} {ours_ms / median_ms(floor[name]):>7.2f}x" if floor[name] else \
                f"{'-':>8} {'-':>8}"
            print(f"{name:<22} {ours_ms:>10.1f} {theirs_ms:>10.1f} {theirs_ms / ours_ms:>9.2f}x {bare} "
                  f"{max(m['peak_mb'] for m in ours[name]):>11.1f} / {max(m['added_mb'] for m in ours[name]):>6.1f} "
                  f"{max(m['peak_mb'] for m in theirs[name]):>11.1f} / {max(m['added_mb'] for m in theirs[name]):>6.1f}")
        print("(vs Pillow: how many times faster the worker is; vs bare: worker time over the bare floor)")
        print()
        header = f"{'hostile file':<26} {'sent as':<16} {'ms':>8} {'peak MB':>9} {'added MB':>9}"
        print(header)
        print("-" * len(header))
        for name in HOSTILE:
            m = measure([bench, "run", os.path.join(samples, name), "1"])
            print(f"{name:<26} {m['form']:<16} {m['times'][0]:>8.1f} {m['peak_mb']:>9.1f} {m['added_mb']:>9.1f}")
        return samples_done(samples)


def samples_done(samples):
    # The worker CPU bench (run_payload_bench.sh) reuses the samples when
    # asked to keep them.
    keep = os.environ.get("PAYLOAD_SAMPLES_KEEP")
    if keep:
        for name in ("photo_4000x3000.jpg", "photo_6000x4000.jpg", "photo_640x480.jpg"):
            with open(os.path.join(samples, name), "rb") as src, open(os.path.join(keep, name), "wb") as dst:
                dst.write(src.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
