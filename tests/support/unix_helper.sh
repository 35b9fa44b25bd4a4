#!/bin/sh
# Native side of the file and reliability fault tests: Wine starts this shell
# to do what a Windows program can't (mount a small or read-only tmpfs, remove
# a folder that holds an open file, chmod). The exit status goes into the
# status file named last, which the test polls.
#   unix_helper.sh mount DIR OPTIONS STATUS    (mkdir DIR, mount -t tmpfs -o OPTIONS)
#   unix_helper.sh umount DIR STATUS           (umount, lazily if busy; rmdir DIR)
#   unix_helper.sh chmod MODE DIR STATUS
#   unix_helper.sh rmtree DIR STATUS           (rm -rf DIR)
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
  *)
    exit 2
    ;;
esac
echo "$rc" > "$status.tmp" && mv "$status.tmp" "$status"
