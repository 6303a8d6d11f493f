#!/usr/bin/env bash
# Shows the whole pipeline on sample pictures without the real vision
# server: builds everything, registers six sample images as pending assets
# in data/lorvane.sqlite3, starts the stand-in station and the worker, waits
# until every asset is done or failed, stops both and prints the worker's
# log and the results; then the operator tools: the queue status, one
# search, and the gallery page (demo/gallery.html).
#
#   scripts/demo.sh              set up, build, run
#   scripts/demo.sh --no-build   run with the programs already in bin/
#   scripts/demo.sh --chat       the stand-in speaks the chat completions API
#                                and the worker uses LORVANE_PROVIDER=openai_chat
#
# LORVANE_DEMO_TIMEOUT sets the wait in seconds (default 120). Files: the
# samples under demo/project/files, their named aliases under
# demo/project/named, the logs in demo/standin.log and demo/worker.log,
# the gallery page in demo/gallery.html.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build=1
chat=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --chat) chat=1 ;;
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "demo: unknown argument: $arg (try --help)" >&2; exit 2 ;;
  esac
done

if [ "$build" -eq 1 ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh"
fi

worker="$root/bin/lorvane-worker"
station="$root/bin/lorvane-station-standin"
host="$root/bin/lorvane-demo-host"
status_tool="$root/bin/lorvane-status"
search_tool="$root/bin/lorvane-search"
gallery_tool="$root/bin/lorvane-gallery"
for program in "$worker" "$station" "$host" "$status_tool" "$search_tool" "$gallery_tool"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build it with scripts/build.sh" >&2
    exit 1
  fi
done

db="$root/data/lorvane.sqlite3"
demo_dir="$root/demo"
mkdir -p "$root/data" "$demo_dir"

# Everything started below is stopped on the way out, however the script
# ends.
pids=()
stop_all() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

"$host" init "$db"
"$host" samples "$db" "$demo_dir/project"

# The station's usual port when it is free, any free port otherwise.
port=2020
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  port=0
fi
station_args=(--port "$port")
if [ "$chat" -eq 1 ]; then
  station_args+=(--chat --reasoning)
fi
"$station" "${station_args[@]}" 2> "$demo_dir/standin.log" &
pids+=("$!")
for _ in $(seq 100); do
  grep -q "listening on" "$demo_dir/standin.log" && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "demo: the stand-in station did not start:" >&2
    cat "$demo_dir/standin.log" >&2
    exit 1
  fi
  sleep 0.1
done
port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$demo_dir/standin.log" | head -n 1)"
if [ -z "$port" ]; then
  echo "demo: the stand-in station did not say where it listens:" >&2
  cat "$demo_dir/standin.log" >&2
  exit 1
fi
echo "demo: stand-in station on port $port (it answers from colour regions; it is not the Lorvane vision model)"

if [ -z "${LORVANE_EMBEDDING_MODEL+set}" ]; then
  export HF_HUB_OFFLINE=1
fi
# Display names from the station's title answer rather than the long
# caption, unless the caller chose otherwise.
if [ "$chat" -eq 1 ]; then
  export LORVANE_PROVIDER=openai_chat
  export LORVANE_CHAT_URL="http://127.0.0.1:$port/v1"
  export LORVANE_CHAT_MODEL=lorvane-standin
else
  export LORVANE_PROVIDER=local_station
fi
LORVANE_NAME_MODE="${LORVANE_NAME_MODE:-query}" \
LORVANE_DB_PATH="$db" \
LORVANE_ENDPOINT="http://127.0.0.1:$port" \
LORVANE_POLL_SECONDS=0.2 \
  "$worker" > "$demo_dir/worker.log" 2>&1 &
pids+=("$!")
echo "demo: worker started; waiting for the assets"

status=0
"$host" wait "$db" "${LORVANE_DEMO_TIMEOUT:-120}" || status=$?
stop_all

echo
echo "----- worker log (demo/worker.log) -----"
cat "$demo_dir/worker.log"
echo
echo "----- assets (data/lorvane.sqlite3) -----"
"$host" table "$db"
echo
echo "demo: named aliases in demo/project/named; station log in demo/standin.log"

# The operator tools read the same database, read-only.
echo
echo "----- queue status (bin/lorvane-status --log demo/worker.log) -----"
"$status_tool" --db "$db" --log "$demo_dir/worker.log" || status=1
echo
echo "----- search (bin/lorvane-search red circle) -----"
"$search_tool" --db "$db" red circle || status=1
echo
echo "----- gallery (bin/lorvane-gallery --out demo/gallery.html) -----"
"$gallery_tool" --db "$db" --out "$demo_dir/gallery.html" || status=1
echo "demo: open $demo_dir/gallery.html in a browser to see each picture with its outlines and boxes"
exit "$status"
