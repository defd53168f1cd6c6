#!/usr/bin/env bash
# Result-output benchmarks of the shell beside psql, on this machine only.
#   bench/shell/run.sh [build dir] [rows]
# Builds the bench binaries, starts a throw-away PostgreSQL cluster on a
# Unix socket in a temp dir (installing postgresql with apt-get if needed),
# prints a table of figures, and stops the server on every way out.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-shellbench}
rows=${2:-1000000}
runs=${RUNS:-3}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j4 shell_benches >/dev/null
bin=$build/bench/shell

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
if [[ -z $pgbin || ! -x $pgbin/pg_ctl ]] || ! command -v psql >/dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "postgresql is not installed and this is not root: apt-get install postgresql" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq postgresql >/dev/null
  pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
fi
if ! command -v /usr/bin/time >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi

# The server refuses to run as root: run it as the postgres account then.
as_pg=()
if [[ $(id -u) -eq 0 ]]; then
  as_pg=(runuser -u postgres --)
fi

tmp=$(mktemp -d /tmp/cvql-shell-bench.XXXXXX)
chmod 755 "$tmp"
[[ ${#as_pg[@]} -gt 0 ]] && chown postgres: "$tmp"
started=0
cleanup() {
  if [[ $started -eq 1 ]]; then
    "${as_pg[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"${as_pg[@]}" "$pgbin/initdb" -D "$tmp/data" -A trust -U bench >/dev/null
started=1
"${as_pg[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w \
  -o "-k $tmp -c listen_addresses='' -c shared_buffers=64MB" start >/dev/null

query="select i as id, 'name-' || i as name, i * 0.5::float8 as score from generate_series(1, $rows) i"

# Lines of "seconds cpu_seconds peak_mb": median seconds with that run's
# CPU time, largest peak memory.
summarize() {
  sort -n -k1 | awk '{ s[NR] = $1; c[NR] = $2; if ($3 > m) m = $3 }
    END { k = int((NR + 1) / 2); printf "%.3f %.3f %.1f\n", s[k], c[k], m }'
}

field() { tr " " "\n" | sed -n "s/^$1=//p"; }

psql_runs() {
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" \
      psql -X -q -h "$tmp" -U bench -d postgres -c '\pset pager off' -c "$query" >/dev/null
    awk '{ printf "%s %.3f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$tmp/time"
  done | summarize
}

self_runs() {
  for _ in $(seq "$runs"); do
    line=$("$@")
    echo "$(field seconds <<<"$line") $(field cpu_seconds <<<"$line") $(field peak_rss_mb <<<"$line")"
  done | summarize
}

echo "boxed table, $rows rows of (integer, short text, double) to /dev/null; median of $runs runs"
printf '%-44s %10s %12s %12s\n' "what" "seconds" "client CPU s" "peak RSS MB"
read -r s c m < <(self_runs "$bin/shell_table_render_bench" "$rows")
printf '%-44s %10s %12s %12s\n' "cvql render layer alone (BoxedTable)" "$s" "$c" "$m"
read -r s c m < <(self_runs "$bin/shell_table_bench" "$rows")
printf '%-44s %10s %12s %12s\n' "cvql processInput via stand-in (pages)" "$s" "$c" "$m"
read -r s c m < <(psql_runs)
printf '%-44s %10s %12s %12s\n' "psql aligned, local server on a Unix socket" "$s" "$c" "$m"

echo
echo "streamed grid (three columns)"
"$bin/shell_stream_bench" latency 20000 5000
"$bin/shell_stream_bench" latency 200000 0
"$bin/shell_stream_bench" e2e 200000
