#!/bin/sh
# Starts ZELQ from its program folder, where it finds everything it reads beside itself.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/zelq/ZELQ" "$@"
