#!/bin/sh
# The test controls answer callers on loopback only. The server runs in a private
# network namespace whose one interface also carries 10.213.0.1, an address outside
# the loopback range, so such a caller exists without any traffic leaving that namespace.
# usage: controls_loopback_only.sh SERVER   (needs root; exits 77 to skip elsewhere)
server=$1
if ! unshare -n sh -c 'ip addr add 10.213.0.1/32 dev lo' 2>/dev/null; then
  echo "no private network namespace here; skipping"
  exit 77
fi
exec unshare -n sh -c '
  set -e
  ip link set lo up
  ip addr add 10.213.0.1/32 dev lo
  data=$(mktemp -d)
  "$0" --listen 0.0.0.0 --port 8765 --reset --test-controls --data "$data/garage.sqlite" >"$data/log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null; rm -rf $data" EXIT
  status() { curl --noproxy "*" -s -o /dev/null -w "%{http_code}" --max-time 5 "$@" || true; }
  for _ in $(seq 100); do [ "$(status http://127.0.0.1:8765/test/writes)" = 200 ] && break; sleep 0.1; done
  loopback=$(status http://127.0.0.1:8765/test/writes)
  outside=$(status http://10.213.0.1:8765/test/writes)
  api=$(status -X POST -H "Content-Type: application/json" -d "{}" http://10.213.0.1:8765/api/method/wrenhaven.api.job_board)
  echo "test controls from loopback: $loopback, from 10.213.0.1: $outside; an API call from 10.213.0.1: $api"
  [ "$loopback" = 200 ] && [ "$outside" = 403 ] && [ "$api" = 401 ]
' "$server"
