#!/usr/bin/env bash
# The shipped nginx configuration (packaging/nginx-lapboard.conf) in front of
# lapboard-web, on loopback, with nchan holding the event streams: a
# subscriber through nginx receives the event of a key pressed on the
# headless scoreboard, published once by lapboard-web; a reconnecting one
# with Last-Event-ID gets the newest state; the page, board, JSON and a
# team's laps come from the cache on their path alone, whatever the query.
# Usage: web_nginx_test.sh LAPBOARD LAPBOARD-WEB NGINX-CONF
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") web=$(realpath "$2") shipped=$(realpath "$3")
command -v nginx > /dev/null || { echo "nginx is missing (tools/packages.sh installs it)"; exit 1; }
nchan=/usr/lib/nginx/modules/ngx_nchan_module.so
[ -f "$nchan" ] || { echo "nginx's nchan is missing (tools/packages.sh installs libnginx-mod-nchan)"; exit 1; }
e2e_setup

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
web_port=$(free_port)
nginx_port=$(free_port)
publisher_port=$(free_port)

# The shipped file itself, with its ports and cache directory moved.
mkdir -p "$work/nginx/cache" "$work/nginx/logs"
sed -e "s|listen 80;|listen 127.0.0.1:$nginx_port;|" -e "s|listen \[::\]:80;|listen [::1]:$nginx_port;|" \
  -e "s|listen 127.0.0.1:8081;|listen 127.0.0.1:$publisher_port;|" \
  -e "s|server 127.0.0.1:8080;|server 127.0.0.1:$web_port;|" \
  -e "s|/var/cache/nginx/lapboard|$work/nginx/cache|" "$shipped" > "$work/nginx/lapboard.conf"
check "every port of the shipped file was moved" "" "$(grep -nE 'listen (80|\[::\]:80|127.0.0.1:8081);|:8080;' "$work/nginx/lapboard.conf")"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
load_module $nchan;
$user_line
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 512; }
http {
    log_format cache '\$uri \$upstream_cache_status \$request_uri';
    access_log $work/nginx/logs/cache.log cache;
    client_body_temp_path $work/nginx/client_body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    include $work/nginx/lapboard.conf;
}
CONF
nginx -t -q -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf"

extra_cleanup() {
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null
  [ -n "${web_pid:-}" ] && kill "$web_pid" 2>/dev/null
  [ -n "${board_pid:-}" ] && kill "$board_pid" 2>/dev/null
  return 0
}

# A race that started ten minutes ago, with two teams.
read -r hours minutes seconds < <(date -d "@$(( $(date +%s) - 600 ))" '+%H %M %S')
start=$(( 10#$hours * 3600 + 10#$minutes * 60 + 10#$seconds ))
printf '%d%%\na%%Red Runners%%0%%99999%%0%%0%%\nb%%Blue Team%%0%%99999%%0%%0%%\n' "$start" > kavrol.dat

nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for() {  # wait_for WHAT COMMAND...: up to 10 s
  local what=$1; shift
  for _ in $(seq 200); do "$@" > /dev/null 2>&1 && return 0; sleep 0.05; done
  echo "FAILED: timed out after 10 s waiting for $what"
  cat "$work/nginx/logs/error.log" "$work/web.txt" 2>/dev/null | tail -n 20
  exit 1
}
wait_for "nginx to listen" python3 -c "import socket; socket.create_connection(('127.0.0.1', $publisher_port)).close()"
"$web" --listen "127.0.0.1:$web_port" --publish "http://127.0.0.1:$publisher_port/pub" > "$work/web.txt" 2>&1 &
web_pid=$!
wait_for "lapboard-web to answer" curl -sf "http://127.0.0.1:$web_port/standings.json"
wait_for "nginx to answer" curl -sf "http://127.0.0.1:$nginx_port/standings.json"
check "lapboard-web says where it publishes" "1" "$(grep -c "publiceert naar http://127.0.0.1:$publisher_port/pub" "$work/web.txt")"

curl -sN --max-time 30 -H "Accept: text/event-stream" "http://127.0.0.1:$nginx_port/events" > "$work/events.txt" &
wait_for "the newest state at once through nchan" grep -q '^data: {' "$work/events.txt"
first_id=$(sed -n 's/^id: //p' "$work/events.txt" | head -n 1)
check "nchan's stream has an id for Last-Event-ID" "true" "$([ -n "$first_id" ] && echo true)"
curl -s -D "$work/events-head.txt" -o /dev/null --max-time 1 -H "Accept: text/event-stream" "http://127.0.0.1:$nginx_port/events" || true
check "the stream through nchan is an event stream" "1" "$(grep -ci '^content-type: text/event-stream' "$work/events-head.txt")"

mkfifo keys
LAPBOARD_FRONTEND=headless "$lapboard" < keys > /dev/null 2>&1 &
board_pid=$!
exec 3> keys
before=$(cat kavrol.dat)
printf 'b' >&3
wait_for "the scoreboard's save" sh -c "[ \"\$(cat kavrol.dat)\" != \"$before\" ]"
wait_for "the lap's event through nchan" grep -q '"name":"Blue Team","laps":1' "$work/events.txt"
laps_of_blue='import json,sys; print([t["laps"] for t in json.load(sys.stdin)["teams"] if t["name"]=="Blue Team"][0])'
check "the event through nchan carries the lap" "1" \
  "$(grep '^data: ' "$work/events.txt" | tail -n 1 | sed 's/^data: //' | python3 -c "$laps_of_blue")"
check "the event through nchan is the JSON lapboard-web serves, field for field" \
  "$(curl -s "http://127.0.0.1:$web_port/standings.json" | python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)))')" \
  "$(grep '^data: ' "$work/events.txt" | tail -n 1 | sed 's/^data: //' | python3 -c 'import json,sys; print(sorted(json.load(sys.stdin)))')"

# Reconnecting with the id of the state before the lap: the newest at once.
curl -sN --max-time 2 -H "Accept: text/event-stream" -H "Last-Event-ID: $first_id" "http://127.0.0.1:$nginx_port/events" > "$work/again.txt" || true
check "a reconnecting subscriber (Last-Event-ID) gets the newest state at once" "1" \
  "$(grep '^data: ' "$work/again.txt" | head -n 1 | sed 's/^data: //' | python3 -c "$laps_of_blue")"

# The cache: on the path alone, so a query string makes no new entry.
sleep 1.1
for path in / /board /standings.json /teams/62; do
  for n in $(seq 20); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port$path?t=$RANDOM$n"; done
done
sleep 0.2
for path in / /board /standings.json /teams/62; do
  asked=$(grep -cE "^$path (MISS|EXPIRED) " "$work/nginx/logs/cache.log" || true)
  check "$path?t=N, 20 times: lapboard-web asked at most twice" "true" \
    "$([ "$asked" -le 2 ] && [ "$(grep -c "^$path " "$work/nginx/logs/cache.log")" -ge 20 ] && echo true || echo "$asked")"
done
# Cache poisoning: a path that nginx reads as another (//, /./, /x/../)
# must not put an answer under the other path's key. Each attack is sent
# until it reached lapboard-web (not from the cache); the plain path is then
# asked at once, within the second an answer of the attack would be kept.
attack() {  # attack RAW-PATH PLAIN-PATH
  local raw=$1 plain=$2 status
  for _ in $(seq 100); do
    status=$(curl -s --path-as-is -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port$raw")
    tail -n 1 "$work/nginx/logs/cache.log" | grep -qE " (MISS|EXPIRED|-) " && break
    sleep 0.05
  done
  check "after $raw ($status), $plain is still served" "200" \
    "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port$plain")"
}
attack //standings.json /standings.json
attack /x/../standings.json /standings.json
attack /./board /board
attack /teams//62 /teams/62
attack /teams/./62 /teams/62
attack //live.js /live.js
attack /%2e/board /board
check "an unknown path is 404" "404" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/nope")"
check "the page through nginx" "200" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/")"
check "the page through nginx over IPv6" "200" "$(curl -s -o /dev/null -w '%{http_code}' "http://[::1]:$nginx_port/")"
exec 3>&-
e2e_finish
