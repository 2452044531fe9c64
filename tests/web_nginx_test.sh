#!/usr/bin/env bash
# The organiser guide's nginx configuration in front of lapboard-web, on loopback: a
# client of the event stream through nginx receives the event of a key
# pressed on the headless scoreboard; the JSON comes through the cache.
# Usage: web_nginx_test.sh LAPBOARD LAPBOARD-WEB DOCUMENT (docs/organiser.md)
source "$(dirname "$0")/e2e_lib.sh"
lapboard=$(realpath "$1") web=$(realpath "$2") readme=$(realpath "$3")
command -v nginx > /dev/null || { echo "nginx is missing (tools/packages.sh installs it)"; exit 1; }
e2e_setup

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
web_port=$(free_port)
nginx_port=$(free_port)

# The exact file from the organiser guide, with its ports and cache directory moved.
mkdir -p "$work/nginx/cache" "$work/nginx/logs"
sed -n '/<!-- nginx-config-begin -->/,/<!-- nginx-config-end -->/p' "$readme" | sed '1,2d;$d' | sed '$d' \
  > "$work/nginx/lapboard.conf"
grep -q 'proxy_buffering off' "$work/nginx/lapboard.conf" || { echo "no nginx configuration found in $readme"; exit 1; }
sed -i -e "s|listen 80;|listen 127.0.0.1:$nginx_port;|" -e "s|server 127.0.0.1:8080;|server 127.0.0.1:$web_port;|" \
  -e "s|/var/cache/nginx/lapboard|$work/nginx/cache|" "$work/nginx/lapboard.conf"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$work/nginx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $work/nginx/client_body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    include $work/nginx/lapboard.conf;
}
EOF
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

"$web" --listen "127.0.0.1:$web_port" > "$work/web.txt" 2>&1 &
web_pid=$!
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

wait_for() {  # wait_for WHAT COMMAND...: up to 10 s
  local what=$1; shift
  for _ in $(seq 200); do "$@" > /dev/null 2>&1 && return 0; sleep 0.05; done
  echo "FAILED: timed out after 10 s waiting for $what"
  exit 1
}
wait_for "lapboard-web to answer" curl -sf "http://127.0.0.1:$web_port/standings.json"
wait_for "nginx to answer" curl -sf "http://127.0.0.1:$nginx_port/standings.json"

curl -sN --max-time 30 "http://127.0.0.1:$nginx_port/events" > "$work/events.txt" &
wait_for "the first event through nginx" grep -q '^id: ' "$work/events.txt"

mkfifo keys
LAPBOARD_FRONTEND=headless "$lapboard" < keys > /dev/null 2>&1 &
board_pid=$!
exec 3> keys
before=$(cat kavrol.dat)
printf 'b' >&3
wait_for "the scoreboard's save" sh -c "[ \"\$(cat kavrol.dat)\" != \"$before\" ]"
wait_for "the lap's event through nginx" grep -q '"name":"Blue Team","laps":1' "$work/events.txt"
check "the event through nginx carries the lap" "1" \
  "$(grep '^data: ' "$work/events.txt" | tail -n 1 | sed 's/^data: //' | python3 -c 'import json,sys; print([t["laps"] for t in json.load(sys.stdin)["teams"] if t["name"]=="Blue Team"][0])')"

# The JSON through the cache: the first a miss, the same second a hit.
curl -s -o /dev/null "http://127.0.0.1:$nginx_port/standings.json?x=1"
status=$(curl -s -D - -o /dev/null "http://127.0.0.1:$nginx_port/standings.json?x=1" | tr -d '\r' | sed -n 's/^X-Cache-Status: //Ip')
check "nginx caches the JSON" "true" "$([[ "$status" == HIT || "$status" == UPDATING || "$status" == EXPIRED ]] && echo true || echo "$status")"
check "the page through nginx" "200" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/")"
exec 3>&-
e2e_finish
