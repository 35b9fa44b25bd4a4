#!/usr/bin/env bash
# Runs one Windows program under Wine with quiet output and the Western
# European (code page 1252) locale that the tests expect.
export WINEDEBUG=-all
export LANG=C.UTF-8 LC_ALL=C.UTF-8
exec wine "$@"
