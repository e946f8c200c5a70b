#!/usr/bin/env bash
# Installs what is needed, builds the server, prepares a machine root with its working
# directories and starts the server in console mode. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target CVSV -j "$(nproc)"

if [ -z "${CORVANE_ROOT:-}" ]; then
  if [ "$(id -u)" = 0 ]; then CORVANE_ROOT=/var/lib/corvane; else CORVANE_ROOT=$HOME/.local/state/corvane; fi
fi
export CORVANE_ROOT
data=$CORVANE_ROOT/data
mkdir -p "$CORVANE_ROOT" "$data/accounts" "$data/userinfo" "$data/logs"

# First run: create the server's options key with the prepared directories; the server adds the
# other values with their defaults. Later runs keep what is there.
registry=$CORVANE_ROOT/registry.reg
key='[HKEY_LOCAL_MACHINE\Software\Talbrook\Corvane Server\ServiceOptions]'
if ! grep -qiF "$key" "$registry" 2>/dev/null; then
  quoted=$(printf '%s' "$data" | sed 's/\\/\\\\/g; s/"/\\"/g')
  [ -s "$registry" ] || printf 'REGEDIT4\n\n' > "$registry"
  printf '%s\n"AccountDirectory"="%s/accounts/"\n"UserInfoDirectory"="%s/userinfo/"\n"LogDirectory"="%s/logs/"\n\n' \
    "$key" "$quoted" "$quoted" "$quoted" >> "$registry"
fi

echo "Machine root: $CORVANE_ROOT (accounts, user information and logs under $data)"
echo "Server port: ${CORVANE_SERVER_PORT:-5000}. Stop with Ctrl+C."
cd "$data"
exec "$OLDPWD/build/bin/CVSV" -debug
