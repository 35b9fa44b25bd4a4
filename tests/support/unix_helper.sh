#!/bin/sh
# Native side of the file and reliability fault tests: Wine starts this shell
# to do what a Windows program can't (mount a small or read-only tmpfs, remove
# a folder that holds an open file, chmod). The exit status goes into the
# status file named last, which the test polls.
#   unix_helper.sh mount DIR OPTIONS STATUS    (mkdir DIR, mount -t tmpfs -o OPTIONS)
#   unix_helper.sh umount DIR STATUS           (umount, lazily if busy; rmdir DIR)
#   unix_helper.sh chmod MODE DIR STATUS
#   unix_helper.sh rmtree DIR STATUS           (rm -rf DIR)
# and, for the relay tests, an rsyslogd of the test's own that keeps all its
# state in DIR (config DIR/rsyslog.conf, pid file DIR/rsyslog.pid, its own
# messages in DIR/rsyslogd.out) and ends by itself after 15 minutes at most:
#   unix_helper.sh rsyslog-start DIR STATUS    (returns once the pid file is there)
#   unix_helper.sh rsyslog-stop DIR STATUS     (SIGTERM, waits until it is gone)
#   unix_helper.sh rsyslog-kill DIR STATUS     (SIGKILL, waits until it is gone)
# and for the file form tests:
#   unix_helper.sh json-check DIR STATUS       (every DIR/*.log as strict JSON lines;
#                                               the findings in DIR/json-check.out)

# Waits up to 10 s until process $1 has ended.
wait_gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

rsyslog_signal() {
  pid="$(cat "$1/rsyslog.pid" 2>/dev/null)"
  [ -n "$pid" ] || return 0
  kill "-$2" "$pid" 2>/dev/null
  wait_gone "$pid" && rm -f "$1/rsyslog.pid"
}

op="$1"
shift
case "$op" in
  mount)
    status="$3"
    mkdir -p "$1" && mount -t tmpfs -o "$2" tmpfs "$1" 2>/dev/null
    rc=$?
    [ "$rc" -eq 0 ] || rmdir "$1" 2>/dev/null
    ;;
  umount)
    status="$2"
    umount "$1" 2>/dev/null || umount -l "$1" 2>/dev/null
    rc=$?
    rmdir "$1" 2>/dev/null
    ;;
  chmod)
    status="$3"
    chmod "$1" "$2"
    rc=$?
    ;;
  rmtree)
    status="$2"
    rm -rf "$1"
    rc=$?
    ;;
  rsyslog-start)
    status="$2"
    modules=""
    for d in /usr/lib/*/rsyslog /usr/lib/rsyslog /usr/lib64/rsyslog; do
      if [ -f "$d/imrelp.so" ]; then modules="$d"; break; fi
    done
    rm -f "$1/rsyslog.pid"
    if [ -z "$modules" ] || ! command -v rsyslogd >/dev/null; then
      rc=3
    else
      setsid timeout 900 rsyslogd -n -f "$1/rsyslog.conf" -i "$1/rsyslog.pid" -M "$modules" \
        </dev/null >>"$1/rsyslogd.out" 2>&1 &
      rc=1
      for _ in $(seq 100); do
        if [ -s "$1/rsyslog.pid" ]; then rc=0; break; fi
        sleep 0.1
      done
    fi
    ;;
  rsyslog-stop)
    status="$2"
    rsyslog_signal "$1" TERM
    rc=$?
    ;;
  rsyslog-kill)
    status="$2"
    rsyslog_signal "$1" KILL
    rc=$?
    ;;
  json-check)
    status="$2"
    py="$(command -v python3 || echo /usr/bin/python3)"
    "$py" "$(dirname "$0")/json_lines_check.py" "$1" >"$1/json-check.out" 2>&1
    rc=$?
    ;;
  *)
    exit 2
    ;;
esac
echo "$rc" > "$status.tmp" && mv "$status.tmp" "$status"
