"""Runs worker_cpu_bench on a few JPEGs and prints the worker's CPU time and
memory per asset.

usage: worker_cpu_compare.py WORKER_CPU_BENCH WORKER SAMPLES_DIR [ROUNDS] [ASSETS]
For each image and round, one worker process handles ASSETS + 1 copies of the
image with the full tagging sequence against an instant scripted station;
the first asset is not counted. Rounds go image by image, interleaved. The
single payload build is timed in the bench process on the same file. Times
are medians over the rounds; memory is the worst round. "added at peak" is
the worker's maximum resident size over that of the 640x480 run.
A second table runs the same images through LORVANE_PROVIDER=openai_chat
against an instant scripted chat server (caption, object list, title: the
tags unconfirmed) and gives its CPU per asset over the station's.
"""
import os
import statistics
import subprocess
import sys

IMAGES = ["photo_640x480.jpg", "photo_4000x3000.jpg", "photo_6000x4000.jpg"]


def measure(bench, worker, image, assets, provider="station"):
    done = subprocess.run([bench, worker, image, str(assets), provider], capture_output=True, text=True,
                          check=True)
    facts = {}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        facts[key] = float(value)
    return facts


def main():
    bench, worker, samples = sys.argv[1], sys.argv[2], sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    assets = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    runs = {name: [] for name in IMAGES}
    chat_runs = {name: [] for name in IMAGES}
    for _ in range(rounds):
        for name in IMAGES:
            runs[name].append(measure(bench, worker, os.path.join(samples, name), assets))
            chat_runs[name].append(measure(bench, worker, os.path.join(samples, name), assets, "chat"))
    print(f"worker CPU per asset, {rounds} rounds x {assets} assets, interleaved; "
          f"{runs[IMAGES[0]][0]['station_calls_per_asset']:.0f} station calls per asset "
          "(caption, object list, 24 detections, 8 outlines, title)")
    header = (f"{'image':<22} {'1 build CPU ms':>15} {'per asset CPU ms':>17} {'ratio':>7} "
              f"{'RSS after MB':>13} {'max RSS MB':>11} {'added at peak MB':>17}")
    print(header)
    print("-" * len(header))
    base_peak = max(r["worker_max_rss_kb"] for r in runs[IMAGES[0]]) / 1024
    for name in IMAGES:
        build = statistics.median(r["payload_build_cpu_ms"] for r in runs[name])
        per_asset = statistics.median(r["worker_cpu_per_asset_ms"] for r in runs[name])
        after = max(r["worker_rss_after_kb"] for r in runs[name]) / 1024
        peak = max(r["worker_max_rss_kb"] for r in runs[name]) / 1024
        print(f"{name:<22} {build:>15.1f} {per_asset:>17.1f} {per_asset / build:>6.2f}x "
              f"{after:>13.1f} {peak:>11.1f} {peak - base_peak:>17.1f}")
    print("(ratio: the worker's CPU per asset over one payload build; max RSS from /usr/bin/time -v)")
    print()
    print(f"the chat completions provider on the same images: "
          f"{chat_runs[IMAGES[0]][0]['station_calls_per_asset']:.0f} requests per asset (caption, object list, title)")
    header = (f"{'image':<22} {'station CPU ms':>14} {'chat CPU ms':>12} {'chat/station':>13} "
              f"{'chat max RSS MB':>16}")
    print(header)
    print("-" * len(header))
    for name in IMAGES:
        station = statistics.median(r["worker_cpu_per_asset_ms"] for r in runs[name])
        chat = statistics.median(r["worker_cpu_per_asset_ms"] for r in chat_runs[name])
        peak = max(r["worker_max_rss_kb"] for r in chat_runs[name]) / 1024
        print(f"{name:<22} {station:>14.1f} {chat:>12.1f} {chat / station:>12.2f}x {peak:>16.1f}")


if __name__ == "__main__":
    main()
