#!/bin/sh
# Makes the README's pictures of Tolvane: the tray icon with its balloon right
# after the start, the window with the ID card page after a tray click and a
# browser's card request (the reader stand-in's built-in card), the face page
# guiding the person while the demo clip's face is still too small, and the
# face collection page during a collection, with the demo clip as its camera
# and face services of this script's own that refuse six photos and then take
# their time over the seventh.
# Usage: docs/screenshot/make-screenshot.sh [build folder]   (default: build)
# Needs Xvfb, trayer, xdotool, xwininfo and python3 (scripts/packages.txt), and
# the build's demo clip (demo/facedemo.avi).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
docs=$(dirname "$here")
build=$(cd "${1:-$docs/../build}" && pwd)

# Port 10080 may be taken by a running copy or another test run: as root, the
# whole run goes into a network namespace of its own.
if [ -z "${TOLVANE_SCREENSHOT_NS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    exec env TOLVANE_SCREENSHOT_NS=1 unshare -n sh -c "ip link set lo up && exec sh '$0' '$build'"
fi

work=$(mktemp -d)
cleanup() {
    for pid in ${program:-} ${panel:-} ${xserver:-} ${services:-}; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

cmake -S "$here" -B "$work/grab" -G Ninja >/dev/null
cmake --build "$work/grab" >/dev/null
grab() { "$work/grab/grabscreen" "$@" 2>/dev/null; }

mkdir -p "$work/bin" "$work/tmp"
cp "$build"/bin/* "$work/bin/" 2>/dev/null || true
clip="$build/demo/facedemo.avi"
[ -s "$clip" ] || { echo "no demo clip at $clip: build first" >&2; exit 1; }

# The face services: the first six detections find a face too small, the rest
# one that passes; the validation service then answers only after the picture
# is taken. Every detection is counted in the file "detections".
python3 - "$work" >"$work/services.port" 2>/dev/null <<'PY' &
import json, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
work = sys.argv[1]
count = 0
def face(size):
    return {"error_code": 0, "result": {"face_num": 1, "face_list": [{
        "location": {"left": 250, "top": 200, "width": size, "height": size, "rotation": 0},
        "quality": {"occlusion": dict.fromkeys(["left_eye", "right_eye", "nose", "mouth", "left_cheek",
                                                "right_cheek", "chin"], 0),
                    "blur": 0.1, "illumination": 150, "completeness": 1},
        "glasses": {"type": "none", "probability": 0.99}}]}}
class Services(BaseHTTPRequestHandler):
    def answer(self):
        global count
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = self.path.split("?")[0]
        if path == "/rest/2.0/face/v3/detect":
            count += 1
            open(work + "/detections", "w").write(str(count))
            reply = face(120 if count <= 6 else 220)
        elif path == "/valid/detect":
            time.sleep(4)
            reply = {"code": "OP_SUS-1000"}
        else:
            reply = {"/oauth/2.0/token": {"access_token": "t"},
                     "/auth": {"success": True, "data": "t"}}.get(path, {})
        body = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
    def log_message(self, *arguments):
        pass
server = ThreadingHTTPServer(("127.0.0.1", 0), Services)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
services=$!
for _ in $(seq 50); do [ -s "$work/services.port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(head -n 1 "$work/services.port")"
printf '[base]\nvideoSource=%s\nverifyType=1\ncollectTimer=1\nfaceApiUrl=%s\nauthUrl=%s/auth\nvalidUrl=%s/valid/detect\nfileUrl=%s/facesetting.json\n' \
    "$clip" "$url" "$url" "$url" "$url" >"$work/bin/Setup.ini"

# Sends one request to the WebSocket server on 10080 as a page would, and
# prints the first 60 characters of the reply when "reply" follows.
ws_request() {
    python3 - "$@" <<'PY'
import base64, os, socket, sys
s = socket.create_connection(("127.0.0.1", 10080), timeout=10)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:10080\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(1)
text, mask = sys.argv[1].encode(), os.urandom(4)
s.sendall(bytes([0x81, 0x80 | len(text)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(text)))
if sys.argv[2:] != ["reply"]:
    sys.exit(0)
def take(n):
    data = b""
    while len(data) < n:
        data += s.recv(n - len(data))
    return data
length = take(2)[1] & 0x7F
length = int.from_bytes(take(2 if length == 126 else 8), "big") if length >= 126 else length
print("reply:", take(length)[:60].decode("utf-8", "replace"), "...")
PY
}

Xvfb -displayfd 1 -screen 0 1040x740x24 -nolisten tcp >"$work/display" 2>/dev/null &
xserver=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true >/dev/null 2>&1 &
panel=$!
sleep 1

(cd "$work/bin" && TMPDIR="$work/tmp" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb exec ./Tolvane) &
program=$!

# The icon docked in the panel: a "Tolvane" window below the panel's own.
icon=""
for _ in $(seq 100); do
    icon=$(xwininfo -root -tree | grep -E '^ {8,}0x[0-9a-f]+ "Tolvane": \("Tolvane"' | head -n 1 || true)
    [ -n "$icon" ] && break
    sleep 0.1
done
[ -n "$icon" ] || { echo "the tray icon did not appear" >&2; exit 1; }
x=$(echo "$icon" | sed -E 's/.* \+([0-9]+)\+([0-9]+)$/\1/')
y=$(echo "$icon" | sed -E 's/.* \+([0-9]+)\+([0-9]+)$/\2/')
sleep 1.5
grab "$docs/tolvane-tray.png" "$((x - 200)),0,240,110"

xdotool mousemove "$((x + 11))" "$((y + 13))" click 1
sleep 1
ws_request ID_CARD_RED reply
sleep 1
window=$(xwininfo -root -tree | grep -F '"身份证人脸信息采集程序"' | awk '{print $1}' | head -n 1)
grab "$docs/tolvane-window.png" "$window"

# A page asks for a face. The demo clip's face is too small for its first
# seconds: the local face check says so over the picture, and nothing goes to
# the face services.
ws_request ID_FACE_RED
sleep 3
grab "$docs/tolvane-guidance.png" "$window"
[ ! -s "$work/detections" ] || { echo "a photo went to the face services while the face was wrong" >&2; exit 1; }
# The clerk starts the collection; the first attempt waits until the face is right.
geometry=$(xwininfo -id "$window")
left=$(echo "$geometry" | sed -n 's/.*Absolute upper-left X: *//p')
top=$(echo "$geometry" | sed -n 's/.*Absolute upper-left Y: *//p')
xdotool mousemove "$((left + 129))" "$((top + 591))" click 1
# Six refusals, then the seventh photo waits for the validation service.
for _ in $(seq 400); do [ "$(cat "$work/detections" 2>/dev/null || echo 0)" -ge 7 ] && break; sleep 0.1; done
sleep 1.5
grab "$docs/tolvane-face.png" "$window"
echo "wrote $docs/tolvane-tray.png, $docs/tolvane-window.png, $docs/tolvane-guidance.png and $docs/tolvane-face.png"
