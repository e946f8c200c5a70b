#!/usr/bin/env bash
# Installs what is needed, builds the server, prepares a machine root with its working
# directories and starts the server in console mode. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target CVSV Ledgerist cvclient -j "$(nproc)"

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

# First run: a demo account to try the server with (see "Try it" in README.md). Its password is
# random, kept in a file only this user can read; later runs leave the account alone.
demo_password_file=$CORVANE_ROOT/demo-password
if ! build/bin/Ledgerist --show demo >/dev/null 2>&1; then
  ( umask 077; head -c 12 /dev/urandom | base64 | tr -d '/+=\n' > "$demo_password_file"; echo >> "$demo_password_file" )
  password=$(head -n 1 "$demo_password_file")
  if printf '%s\n%s\n' "$password" "$password" | build/bin/Ledgerist --add demo >/dev/null; then
    echo "Created the demo account; its password is in $demo_password_file"
  else
    echo "Could not create the demo account (see build/bin/Ledgerist --help)" >&2
  fi
  unset password
fi

echo "Machine root: $CORVANE_ROOT (accounts, user information and logs under $data)"
echo "Server port: ${CORVANE_SERVER_PORT:-5000}. Stop with Ctrl+C."
cd "$data"
exec "$OLDPWD/build/bin/CVSV" -debug
