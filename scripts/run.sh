#!/bin/sh
# Starts Tolvane from build/run/, with the stand-in face services and the demo
# camera clip, so that the card reading and the whole face collection can be
# tried without hardware or accounts. Ctrl+C ends both.
#
# build/run/ holds a copy of the program and libraries of build/bin/, the face
# guide, the clip, the settings document the stand-in serves, and its own
# Setup.ini: the face service addresses and videoSource there are set to the
# stand-ins at every start; every other key stays as the user set it.
set -eu
build=$(cd "$1" && pwd)
run="$build/run"
http_port=${STANDIN_HTTP_PORT:-18080}
https_port=${STANDIN_HTTPS_PORT:-18443}
clip="$build/demo/facedemo.avi"
[ -f "$clip" ] || { echo "The demo clip $clip is missing; build first." >&2; exit 1; }

mkdir -p "$run/log"
# The program, its libraries and the face guide, newer copies only; not the
# settings, logs or pictures of earlier runs.
find "$build/bin" -maxdepth 1 -type f ! -name Setup.ini -exec cp -u {} "$run/" \;
cp -u "$clip" "$run/facedemo.avi"
# The demo page and its client, served over HTTP by the stand-in.
mkdir -p "$run/demo"
for file in index.html tolvane.classic.js; do
    [ -f "$build/demo/$file" ] && cp -u "$build/demo/$file" "$run/demo/"
done
# Only the thresholds: a "base" object would switch the service addresses away.
cat > "$run/facesetting.json" <<JSON
{"face": {"facecount": "0.1|0.2", "illumination": "80|300", "blur": "0.1|0.3", "width": "180|300",
          "height": "180|300", "left": "200|300", "top": "160|300", "rotation": "-5|5"}}
JSON

# [base] keys set to the stand-ins; the face API is reached over HTTPS,
# verified against the stand-in's test authority named in caFile, the other
# services over HTTP. The demo page's site is added to the sites the clerk
# allowed; the clerk's other decisions stay.
local="http://127.0.0.1:$http_port"
authority="$run/standin-ca.pem"
awk -v site="$local" -v pairs="faceApiUrl=https://127.0.0.1:$https_port
caFile=$authority
authUrl=$local/auth
validUrl=$local/valid/detect
checkUrl=$local/dunmere/faceCheck/baiduFaceCheck
fileUrl=$local/pravon/iccardURLTotal/facesetting.json
videoSource=$run/facedemo.avi" '
BEGIN {
    n = split(pairs, lines, "\n")
    for (i = 1; i <= n; i++) {
        eq = index(lines[i], "=")
        key[i] = substr(lines[i], 1, eq - 1)
        value[key[i]] = substr(lines[i], eq + 1)
    }
}
function flush(   i) {
    for (i = 1; i <= n; i++)
        if (!(key[i] in done)) print key[i] "=" value[key[i]]
    if (!sitedone) print "consentAllowed=" site
    flushed = 1
}
/^\[/ { if (inbase) flush(); inbase = ($0 == "[base]"); if (inbase) sawbase = 1; print; next }
inbase {
    eq = index($0, "=")
    k = substr($0, 1, eq - 1); gsub(/[ \t]/, "", k)
    if (eq > 0 && (k in value)) { print k "=" value[k]; done[k] = 1; next }
    if (eq > 0 && k == "consentAllowed") {
        v = substr($0, eq + 1); gsub(/[ \t"]/, "", v)
        if (index("," v ",", "," site ",") == 0) v = (v == "" ? site : v "," site)
        print "consentAllowed=" v; sitedone = 1; next
    }
}
{ print }
END { if (inbase) flush(); else if (!sawbase) { print "[base]"; flush() } }
' "$run/Setup.ini" 2>/dev/null > "$run/Setup.ini.new" || true
if [ ! -s "$run/Setup.ini.new" ]; then
    printf '[base]\nfaceApiUrl=https://127.0.0.1:%s\ncaFile=%s\nauthUrl=%s/auth\nvalidUrl=%s/valid/detect\ncheckUrl=%s/dunmere/faceCheck/baiduFaceCheck\nfileUrl=%s/pravon/iccardURLTotal/facesetting.json\nvideoSource=%s/facedemo.avi\nconsentAllowed=%s\n' \
        "$https_port" "$authority" "$local" "$local" "$local" "$local" "$run" "$local" > "$run/Setup.ini.new"
fi
mv "$run/Setup.ini.new" "$run/Setup.ini"

# Reader texts travel in the local 8-bit code page; without a locale it is ASCII.
[ -n "${LANG:-}${LC_ALL:-}" ] || export LANG=C.UTF-8
cd "$run"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: running Tolvane on Qt's offscreen platform (no window, no tray icon)."
    export QT_QPA_PLATFORM=offscreen
fi

# The stand-in says "ready <token>" once both ports are its own and its
# authority is written; the token is this start's, so a line of an earlier
# run cannot pass for it, whatever the log held.
token="$$.$(date +%s).$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
standinLog="$run/log/facestandin.log"
: > "$standinLog"
"$run/facestandin" --http-port "$http_port" --https-port "$https_port" \
    --settings-file "$run/facesetting.json" --demo-dir "$run/demo" --ca-out "$authority" \
    --ready-token "$token" > "$standinLog" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT
# A closed terminal ends the stand-in too, not only Ctrl+C: one left behind
# would hold the ports with an authority no later run knows.
trap 'exit 129' HUP
trap 'exit 130' INT TERM
tries=0
until grep -qF "ready $token" "$standinLog"; do
    if ! kill -0 "$standin" 2>/dev/null || [ $tries -ge 300 ]; then
        cat "$standinLog" >&2
        if grep -q "cannot listen" "$standinLog"; then
            port=$(sed -n 's/.*cannot listen for [a-z]* on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$standinLog" | head -n 1)
            echo "make run stops: port $port is taken, perhaps by an older stand-in that still runs" \
                "(\`ss -ltnp 'sport = :$port'\` names it; end it, or choose other ports with" \
                "STANDIN_HTTP_PORT and STANDIN_HTTPS_PORT). Tolvane was not started." >&2
        else
            echo "make run stops: the stand-in face services did not start (ports $http_port and" \
                "$https_port; STANDIN_HTTP_PORT and STANDIN_HTTPS_PORT choose others). Tolvane was not started." >&2
        fi
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done

echo "Stand-in face services: http://127.0.0.1:$http_port and https://127.0.0.1:$https_port (requests: $run/log/facestandin.log)"
echo "Camera: the demo clip $run/facedemo.avi"
echo "Demo page: $local/demo/index.html"

# Says which ports Tolvane serves once it serves them, from its run log; a
# port it cannot serve it reports itself.
log="$run/log/RunLog.log"
logStart=$({ wc -c < "$log"; } 2>/dev/null || echo 0)
extra=$(sed -n 's/^extraPort=\([0-9]*\)$/\1/p' "$run/Setup.ini" | tail -n 1)
wanted="10080 ${extra:-10081}"
(
    tries=0
    while [ $tries -lt 300 ]; do
        lines=$(tail -c +"$((logStart + 1))" "$log" 2>/dev/null | grep -E "WebSocketServer (start success|failed to listen)" || true)
        known=1
        for port in $wanted; do
            [ "$port" = 0 ] && continue
            echo "$lines" | grep -q "port is : $port " || known=0
        done
        if [ $known = 1 ]; then
            for port in $wanted; do
                echo "$lines" | grep "start success" | grep -q "port is : $port " \
                    && echo "Tolvane serves ws://127.0.0.1:$port"
            done
            echo "Run log: $log; Ctrl+C ends it."
            exit 0
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
    echo "Tolvane has not started serving after 30 seconds; see $log" >&2
) &
status=0
./Tolvane || status=$?
# A copy of this user's that already runs took the start over: it keeps the
# stand-in authority of its own start, and this run's stand-in ends now.
if tail -c +"$((logStart + 1))" "$log" 2>/dev/null | grep -q "Another instance is running; this start ends"; then
    echo "make run stops: Tolvane already runs for this user (started before), so this run's stand-in" \
        "face services end here. End that Tolvane (退出程序) and run make run again." >&2
    exit 1
fi
exit $status
