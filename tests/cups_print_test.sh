#!/usr/bin/env bash
# Prints a report through a real CUPS server: a private cupsd on a socket of
# its own with a cups-pdf queue as the default destination. The job must
# arrive and complete, and the names (code page 437 in the standings) must
# read right in the PDF. The server is stopped afterwards.
set -euo pipefail
print_report=$1
if [ "$(id -u)" -ne 0 ] || ! command -v cupsd >/dev/null; then
  echo "SKIP: needs root and cupsd"; exit 77
fi
work=$(mktemp -d /tmp/lapboard-cups.XXXXXX)
chmod 755 "$work"
cupsd_pid=""
cleanup() {
  [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null || true
  rm -rf "$work"
  rm -f /etc/cups/cups-pdf-lapboard-test.conf
}
trap cleanup EXIT
mkdir -p "$work"/{etc,spool/tmp,cache,state,log,run,race}
cat > "$work/etc/cupsd.conf" <<CONF
Listen $work/run/cups.sock
LogLevel warn
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
ErrorLog $work/log/error_log
FileDevice Yes
AccessLog $work/log/access_log
PageLog $work/log/page_log
CONF
# cups-pdf reads a queue's own settings from /etc/cups: its PDFs stay in here.
queue_conf=/etc/cups/cups-pdf-lapboard-test.conf
mkdir -p "$work/out" /etc/cups
chmod 777 "$work/out"
printf 'Out %s\nAnonDirName %s\nLabel 0\n' "$work/out" "$work/out" > "$queue_conf"
cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" &
cupsd_pid=$!
export CUPS_SERVER="$work/run/cups.sock"
for _ in $(seq 50); do [ -S "$CUPS_SERVER" ] && break; sleep 0.1; done
lpadmin -p lapboard-test -E -v cups-pdf:/lapboard-test -P /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
lpadmin -d lapboard-test
cupsenable lapboard-test
cupsaccept lapboard-test

cd "$work/race"
# "Café Ärë" in code page 437.
printf '36012%%\nb%%Caf\202 \216r\211%%3%%612%%701%%1980%%\na%%Red Runners%%2%%655%%702%%1357%%\n' > kavrol.dat
"$print_report" || { echo "FAIL: print_report exited $?"; exit 1; }

for _ in $(seq 150); do
  if lpstat -W completed -o lapboard-test 2>/dev/null | grep -q 'lapboard-test-'; then break; fi
  sleep 0.2
done
completed=$(lpstat -W completed -o lapboard-test 2>/dev/null || true)
echo "completed jobs: $completed"
if ! grep -q 'lapboard-test-1' <<<"$completed"; then
  echo "FAIL: the report's job did not complete"
  lpstat -W all -o 2>&1 || true
  tail -20 "$work/log/error_log" 2>/dev/null || true
  exit 1
fi
for _ in $(seq 50); do ls "$work/out"/*.pdf >/dev/null 2>&1 && break; sleep 0.1; done
if ! ls "$work/out"/*.pdf >/dev/null 2>&1; then
  echo "FAIL: cups-pdf wrote no PDF for the report"; exit 1
fi
echo "PASS: the report was printed through CUPS"

# The names as CUPS reads them: a text queue whose filter decodes the job as
# UTF-8 and writes it to a file. Code page 437 bytes fail that job.
cat > "$work/text.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LBTEXT.PPD"
*Manufacturer: "Generic"
*Product: "(Text)"
*ModelName: "Generic text printer"
*ShortNickName: "Generic text printer"
*NickName: "Generic text printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "text/plain 0 texttotext"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: ""
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4: ""
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
*OpenUI *PrinterEncoding/Encoding: PickOne
*DefaultPrinterEncoding: UTF-8
*PrinterEncoding UTF-8/UTF-8: ""
*CloseUI: *PrinterEncoding
PPD
mkdir -m 777 "$work/text"
lpadmin -p lapboard-text -E -v "file://$work/text/report.txt" -P "$work/text.ppd" 2>/dev/null
lpadmin -d lapboard-text
cupsenable lapboard-text
cupsaccept lapboard-text
"$print_report" || { echo "FAIL: print_report exited $? for the text queue"; exit 1; }
for _ in $(seq 150); do
  lpstat -W completed -o lapboard-text 2>/dev/null | grep -q 'lapboard-text-' && break
  sleep 0.2
done
printed=$(cat "$work/text/report.txt" 2>/dev/null || true)
echo "$printed"
if ! grep -q 'Café Ärë  003  612  701  660' <<<"$printed"; then
  echo "FAIL: the text queue does not show 'Café Ärë' with its figures"
  tail -5 "$work/log/error_log" 2>/dev/null || true
  exit 1
fi
echo "PASS: the names read right through CUPS"
