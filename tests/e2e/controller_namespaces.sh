#!/usr/bin/env bash
# End-to-end with a controller: two agents on real TUN interfaces in two network namespaces (the
# helpers of two_agents.sh) get their networks from a controller served over HTTPS by a real
# server on loopback, which checks every request's HMAC signature and node key and records the
# metrics uploads; another network's document is fetched over HTTPS with Basic credentials
# behind a redirect. Checks ping over the controller's network and the fetched one, that a
# network the controller drops is taken down, that the networks stay up when the controller goes
# away, what the metrics carry, and that no log line at TRACE shows the secret or the password.
# Usage: controller_namespaces.sh VALDORI_E2E_HOST VALDORI_SUPER_PEER
set -euo pipefail
host=$1
super_peer=$2
here=$(dirname "$0")
source "$here/two_agents.sh"
two_agents_check_host
support="$here/../support/http"

work=$(mktemp -d)
passed=0
failed=0
PID_SERVER=
finish() {
  local status=$?
  two_agents_down
  [ -n "$PID_SERVER" ] && stop_process "$PID_SERVER" || true
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    echo "FAILED: setting up the agents and the controller"
    failed=1
  fi
  if [ "$failed" -ne 0 ]; then
    for log in "$work"/*.log; do echo "--- $log"; grep -v " \[trace\] \| TRACE " "$log" | tail -n 40; done
  fi
  rm -rf "$work"
  echo "$passed passed, $failed failed"
}
trap finish EXIT

check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}
in_a() { ip netns exec "$NS_A" "$@"; }
in_b() { ip netns exec "$NS_B" "$@"; }

# Networks: 10.77 and 10.79 from the controller with both nodes, 10.80 from the controller with
# alpha only (beta is no member: an error line in its metrics), 10.78 a fetched document.
ID_77=0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a77
ID_79=0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a79
ID_80=0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a80
secret=$(python3 -c 'import base64, os; print(base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("="))')
password="pw-$(python3 -c 'import secrets; print(secrets.token_hex(12))')"

# nodes PREFIX TABLE HOST_NAME...: the node and policy tables of one network; PREFIX is the first
# two octets of its /24 (alpha is PREFIX.0.1, beta PREFIX.0.2).
nodes() {
  local prefix=$1 table=$2 name
  shift 2
  for name in "$@"; do
    case $name in
      alpha) printf '\n[[%snode]]\npk = "%s"\nip = "%s.0.1"\nhostname = "alpha"\ngroups = ["e2e"]\n' "$table" "$PK_A" "$prefix" ;;
      beta) printf '\n[[%snode]]\npk = "%s"\nip = "%s.0.2"\nhostname = "beta"\ngroups = ["e2e"]\n' "$table" "$PK_B" "$prefix" ;;
    esac
  done
  printf '\n[[%spolicy]]\nsource_groups = ["e2e"]\ndestination_groups = ["e2e"]\n' "$table"
}
# controller_list ID:PREFIX:HOSTS...: the controller's multi-network document, one copy per node
# key (the server picks it by the request's valdori-pk header).
controller_list() {
  local entry id prefix members
  {
    for entry in "$@"; do
      IFS=: read -r id prefix members <<<"$entry"
      printf '\n[[network]]\nid = "%s"\nnetwork = "%s.0.0/24"\n' "$id" "$prefix"
      # shellcheck disable=SC2086 # members are words
      nodes "$prefix" network. ${members//,/ }
    done
  } >"$work/list.partial"
  cp "$work/list.partial" "$work/list-$PK_A.toml.partial"
  mv "$work/list-$PK_A.toml.partial" "$work/list-$PK_A.toml"
  mv "$work/list.partial" "$work/list-$PK_B.toml"
}

"$support/make_test_ca.sh" "$work"
export VALDORI_TEST_EXTRA_ROOTS="$work/ca.pem"
export VALDORI_UDP_ADDRS=127.0.0.1 VALDORI_UDP_PORT=0 VALDORI_MIN_POW_DIFFICULTY=4

cat >"$work/routes.json" <<JSON
{
  "/api/nodes/me/networks/config.toml": {"hmac_secret": "$secret", "body_file": "$work/list-{pk}.toml"},
  "/api/nodes/me/metrics": {"hmac_secret": "$secret", "status": 204},
  "/docs/net": {"status": 302, "headers": {"Location": "net.toml"}},
  "/docs/net.toml": {"basic": "e2e:$password", "body_file": "$work/net78.toml"}
}
JSON
python3 "$support/scripted_server.py" "$work/routes.json" "$work/requests.jsonl" --tls "$work/server.pem" \
  "$work/server.key" >"$work/server.port" 2>"$work/server.log" &
PID_SERVER=$!
wait_for_line "$work/server.port" '^[0-9]+$' 10 "$PID_SERVER" || { echo "server did not start"; exit 1; }
origin="https://127.0.0.1:$(head -n 1 "$work/server.port")"

"$super_peer" --network-id 1 --listen 127.0.0.1 --difficulty 4 --min-pow-difficulty 4 \
  >"$work/super_peer.url" 2>"$work/super_peer.log" &
PID_SUPER_PEER=$!
wait_for_line "$work/super_peer.url" '^udp://' 10 "$PID_SUPER_PEER" || { echo "super peer did not start"; exit 1; }
super_peer_url=$(head -n 1 "$work/super_peer.url")

export VALDORI_E2E_CONTROLLER_URL="$origin/api" VALDORI_E2E_CONTROLLER_SECRET="$secret"
PK_A=$("$host" prepare "$work/a.toml" "$super_peer_url" "https://e2e:$password@127.0.0.1:${origin##*:}/docs/net")
PK_B=$("$host" prepare "$work/b.toml" "$super_peer_url" "https://e2e:$password@127.0.0.1:${origin##*:}/docs/net")
unset VALDORI_E2E_CONTROLLER_URL VALDORI_E2E_CONTROLLER_SECRET
{ printf 'network = "10.78.0.0/24"\n'; nodes 10.78 "" alpha beta; } >"$work/net78.toml"
controller_list "$ID_77:10.77:alpha,beta" "$ID_79:10.79:alpha,beta" "$ID_80:10.80:alpha"

ip netns add "$NS_A"
ip netns add "$NS_B"
"$host" --log-level trace run "$work/a.toml" "$TUN_A" "$NS_A" "$work/a.dns" >"$work/a.log" 2>&1 &
PID_A=$!
"$host" --log-level trace run "$work/b.toml" "$TUN_B" "$NS_B" "$work/b.dns" >"$work/b.log" 2>&1 &
PID_B=$!
wait_for_line "$work/a.log" "^applied ips=10.77.0.1/24,10.78.0.1/24,10.79.0.1/24,10.80.0.1/24 " 30 "$PID_A" ||
  { echo "agent A did not apply its four networks"; exit 1; }
wait_for_line "$work/b.log" "^applied ips=10.77.0.2/24,10.78.0.2/24,10.79.0.2/24 " 30 "$PID_B" ||
  { echo "agent B did not apply its three networks"; exit 1; }

# No ping names its source: with several overlay addresses on one interface, the host's route to
# each network has to pick that network's address, or the agent drops the packet.
check "ping from A to B over the controller's network" in_a ping -q -c 3 -i 0.2 -w 15 10.77.0.2
check "ping from B to A over the fetched network" in_b ping -q -c 3 -i 0.2 -w 15 10.78.0.1

every_request_signed() {
  python3 - "$work/requests.jsonl" <<'PY'
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1])]
controller = [r for r in requests if r["path"].startswith("/api/")]
assert controller and all(r["accepted"] for r in controller), "a controller request failed its checks"
PY
}
check "every controller request carried a valid signature and node key" every_request_signed

metrics_received() {
  python3 - "$work/requests.jsonl" "$PK_B" "controller://$ID_80" <<'PY'
import json, sys
log, pk, troubled = sys.argv[1], sys.argv[2], sys.argv[3]
for line in open(log):
    r = json.loads(line)
    if r["method"] != "PUT" or dict((k.lower(), v) for k, v in r["headers"]).get("valdori-pk") != pk:
        continue
    doc = json.loads(r["body"])
    assert list(doc) == ["os", "os_version", "os_arch", "rust_version", "ips", "valdori_agent_version",
                         "valdori_ui_version", "super_peers", "networks", "error_logs"], list(doc)
    assert doc["valdori_agent_version"].startswith("0."), doc["valdori_agent_version"]
    if doc["error_logs"] == "Network " + troubled + ": NotAMemberError":
        sys.exit(0)
sys.exit("no metrics document of B with its error line")
PY
}
check "B's metrics parse and carry the agent version and B's error line" metrics_received

# The controller drops 10.79: both agents take it down.
controller_list "$ID_77:10.77:alpha,beta" "$ID_80:10.80:alpha"
check "A withdraws the dropped network" \
  wait_for_line "$work/a.log" "^applied ips=10.77.0.1/24,10.78.0.1/24,10.80.0.1/24 " 25 "$PID_A"
check "B withdraws the dropped network" wait_for_line "$work/b.log" "^applied ips=10.77.0.2/24,10.78.0.2/24 " 25 "$PID_B"
dropped_gone() { ! in_b ip -4 addr show dev "$TUN_B" | grep -q "10\.79\." && ! in_b ip -4 route | grep -q "10\.79\."; }
check "B's interface has no address or route of the dropped network" dropped_gone

# The controller goes away: the networks stay up.
stop_process "$PID_SERVER" || true
PID_SERVER=
check "A's controller connection fails" \
  wait_for_line "$work/a.log" "Failed to get controller networks: .*, continuing with empty list" 25 "$PID_A"
sleep 1
check "ping from A to B over the controller's network without the controller" in_a ping -q -c 3 -i 0.2 -w 10 10.77.0.2
check "ping from A to B over the fetched network without its server" in_a ping -q -c 3 -i 0.2 -w 10 10.78.0.2

check "both hosts shut down cleanly" two_agents_stop_hosts
no_secret_logged() { ! grep -F -e "$secret" -e "$password" "$work/a.log" "$work/b.log"; }
check "no log line shows the shared secret or the Basic password" no_secret_logged
[ "$failed" -eq 0 ]
