"""The usual Python payload pipeline (Pillow), measured like payload_bench.

usage: payload_pillow.py FILE COUNT
Opens the file, converts it to RGB, reduces it with Pillow's LANCZOS filter so
its longer side is at most LORVANE_MAX_IMAGE_SIDE (default 512), saves an
optimised JPEG at LORVANE_JPEG_QUALITY (default 85) and Base64-encodes it.
"""
import base64
import io
import os
import resource
import sys
import time

from PIL import Image


def payload(path, max_side, quality):
    with Image.open(path) as image:
        image = image.convert("RGB")
        width, height = image.size
        if max_side > 0 and max(width, height) > max_side:
            scale = max_side / max(width, height)
            size = (max(1, round(width * scale)), max(1, round(height * scale)))
            image = image.resize(size, Image.LANCZOS)
        out = io.BytesIO()
        image.save(out, format="JPEG", quality=quality, optimize=True)
    return "data:image/jpeg;base64," + base64.b64encode(out.getvalue()).decode("ascii")


def resident_kb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    max_side = int(os.environ.get("LORVANE_MAX_IMAGE_SIDE") or "512")
    quality = int(os.environ.get("LORVANE_JPEG_QUALITY") or "85")
    before = resident_kb()
    result = payload(path, max_side, quality)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        result = payload(path, max_side, quality)
        times.append((time.perf_counter() - start) * 1000.0)
    print("times_ms " + " ".join(f"{t:.3f}" for t in times))
    print("form re-encoded")
    print(f"payload_bytes {len(result)}")
    print(f"rss_before_kb {before}")
    print(f"peak_rss_kb {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")


if __name__ == "__main__":
    main()
