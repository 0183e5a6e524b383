#!/usr/bin/env bash
# `vestrel-cli.exe ports` under wine, as a script reads it, on a prefix with made-up adapters:
# an FTDI adapter on COM19 and a port no device claims on COM20; --port auto among them.
#
#   cli-ports.sh WINE_SH PREFIX VESTREL_CLI_EXE FAKE_PORTS_EXE
. "$(dirname "$0")/prelude.sh"
cli=$3
fake=$4

"$wine_sh" "$prefix" "$fake" plug COM19 FT19XYZ || exit 1
"$wine_sh" "$prefix" "$fake" plug-bare COM20 || exit 1
trap '"$wine_sh" "$prefix" "$fake" unplug COM19 FT19XYZ; "$wine_sh" "$prefix" "$fake" unplug COM20' EXIT

json=$("$wine_sh" "$prefix" "$cli" ports --json | tr -d '\r')
echo "$json" | sed 's/^/cli-ports: json: /'
ftdi='{"name":"COM19","path":"\\\\.\\COM19","stable_path":null,"description":"USB Serial Port","vid":"0403","pid":"6001","serial":"FT19XYZ"}'
bare='{"name":"COM20","path":"\\\\.\\COM20","stable_path":null,"description":null,"vid":null,"pid":null,"serial":null}'
grep -qxF "$ftdi" <<<"$json" || fail "no line $ftdi"
grep -qxF "$bare" <<<"$json" || fail "no line $bare"
[ "$(grep -n 'COM19' <<<"$json" | cut -d: -f1)" -lt "$(grep -n 'COM20' <<<"$json" | cut -d: -f1)" ] ||
  fail "COM19 is not listed before COM20"

plain=$("$wine_sh" "$prefix" "$cli" ports | tr -d '\r')
echo "$plain" | sed 's/^/cli-ports: plain: /'
# A line a port, by the name --port takes: what is known beside it, nothing beside a bare port.
ftdi_line='COM19  description: USB Serial Port  vid: 0403  pid: 6001  serial: FT19XYZ'
grep -qxF "$ftdi_line" <<<"$plain" || fail "no line '$ftdi_line'"
grep -qxF 'COM20' <<<"$plain" || fail "no line 'COM20' alone"

# --port auto takes the one USB adapter, COM19 (whose made-up device cannot be opened: the
# failure names it), and never the bare COM20.
auto=$("$wine_sh" "$prefix" "$cli" --json --port auto status 2>/dev/null | tr -d '\r')
status=$?
echo "$auto" | sed 's/^/cli-ports: auto: /'
[ $status -eq 3 ] && grep -q '"port":"[^"]*COM19"' <<<"$auto" && ! grep -q 'port auto' <<<"$auto" ||
  fail "--port auto did not take COM19 (exit $status)"

# Pulled out: gone from the next listing, and auto finds no adapter left.
"$wine_sh" "$prefix" "$fake" unplug COM19 FT19XYZ
grep -q 'COM19' <<<"$("$wine_sh" "$prefix" "$cli" ports --json)" && fail "COM19 still listed"
auto=$("$wine_sh" "$prefix" "$cli" --json --port auto status 2>/dev/null | tr -d '\r')
status=$?
[ $status -eq 3 ] && grep -q 'no USB serial adapter' <<<"$auto" ||
  fail "--port auto with no adapter: exit $status, $auto"

finish
