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
#   unix_helper.sh rsyslog-check CONF STATUS   (rsyslogd -N1: the config is valid)
# and the certificates of the TLS relay tests, made with certtool in DIR (each
# NAME.pem with its NAME.key): ca (the test CA), other (a CA nobody trusts),
# good (localhost, 127.0.0.1 and ::1, from ca), wrongname (collector.example,
# from ca), expired (from ca, valid in 2020 only), untrusted (from other),
# selfsigned, and client (a client certificate from ca, also as client.pfx
# with the password "secret"):
#   unix_helper.sh certs DIR STATUS
# and a TLS 1.2 server that prints what it gets (openssl s_server) in DIR,
# showing CERT.pem with CERT.key, told through DIR/in (a FIFO) to renegotiate
# ("r") or to end the connection with a close_notify ("q"); it writes what it
# receives to DIR/out and ends by itself after 5 minutes at most:
#   unix_helper.sh tls-server DIR PORT CERT STATUS
#   unix_helper.sh tls-server-say DIR LETTER STATUS
#   unix_helper.sh tls-server-stop DIR STATUS
# and one (socat) that ends every connection with a close_notify SECONDS after
# it began, taking the next one meanwhile (stopped by tls-server-stop too):
#   unix_helper.sh tls-closer DIR PORT CERT SECONDS STATUS

# Waits up to 10 s until process $1 has ended.
wait_gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# certificate NAME SIGNER TEMPLATE-LINES...: DIR/NAME.key and DIR/NAME.pem,
# signed by DIR/SIGNER (self-signed for "self").
certificate() {
  name="$1"; signer="$2"; shift 2
  printf '%s\n' "$@" > "$dir/$name.tmpl"
  certtool --generate-privkey --key-type=rsa --bits=2048 --outfile "$dir/$name.key" \
    >/dev/null 2>&1 || return 1
  if [ "$signer" = self ]; then
    certtool --generate-self-signed --load-privkey "$dir/$name.key" \
      --template "$dir/$name.tmpl" --outfile "$dir/$name.pem" >/dev/null 2>&1
  else
    certtool --generate-certificate --load-privkey "$dir/$name.key" \
      --load-ca-certificate "$dir/$signer.pem" --load-ca-privkey "$dir/$signer.key" \
      --template "$dir/$name.tmpl" --outfile "$dir/$name.pem" >/dev/null 2>&1
  fi
}

make_certs() {
  dir="$1"
  mkdir -p "$dir" || return 1
  names='dns_name = "localhost"
ip_address = "127.0.0.1"
ip_address = "::1"'
  server='tls_www_server
signing_key
encryption_key'
  certificate ca self 'cn = "Tavro Test CA"' ca cert_signing_key 'expiration_days = 30' &&
  certificate other self 'cn = "Tavro Other CA"' ca cert_signing_key 'expiration_days = 30' &&
  certificate good ca 'cn = "localhost"' "$names" "$server" 'expiration_days = 30' &&
  certificate wrongname ca 'cn = "collector.example"' 'dns_name = "collector.example"' \
    "$server" 'expiration_days = 30' &&
  certificate expired ca 'cn = "localhost"' "$names" "$server" \
    'activation_date = "2020-01-01 00:00:00"' 'expiration_date = "2020-12-31 00:00:00"' &&
  certificate untrusted other 'cn = "localhost"' "$names" "$server" 'expiration_days = 30' &&
  certificate selfsigned self 'cn = "localhost"' "$names" "$server" 'expiration_days = 30' &&
  certificate client ca 'cn = "tavro-relay"' tls_www_client signing_key encryption_key \
    'expiration_days = 30' &&
  # 3DES and SHA-1: the PFX protection every Windows version reads.
  openssl pkcs12 -export -in "$dir/client.pem" -inkey "$dir/client.key" \
    -out "$dir/client.pfx" -passout pass:secret -certpbe PBE-SHA1-3DES \
    -keypbe PBE-SHA1-3DES -macalg sha1 >/dev/null 2>&1
}

rsyslog_modules() {
  for d in /usr/lib/*/rsyslog /usr/lib/rsyslog /usr/lib64/rsyslog; do
    if [ -f "$d/imrelp.so" ]; then echo "$d"; return; fi
  done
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
    modules="$(rsyslog_modules)"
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
  rsyslog-check)
    status="$2"
    rsyslogd -N1 -f "$1" -M "$(rsyslog_modules)" >"$1.check" 2>&1
    rc=$?
    ;;
  certs)
    status="$2"
    make_certs "$1"
    rc=$?
    ;;
  tls-server)
    status="$4"
    mkdir -p "$1" && rm -f "$1/in" && mkfifo "$1/in"
    # A writer that keeps the FIFO open between the letters.
    setsid timeout 300 sleep 300 >"$1/in" &
    echo $! > "$1/holder.pid"
    setsid timeout 300 openssl s_server -accept "127.0.0.1:$2" -cert "$3.pem" -key "$3.key" \
      -tls1_2 <"$1/in" >"$1/out" 2>&1 &
    echo $! > "$1/server.pid"
    rc=1
    for _ in $(seq 100); do
      if grep -q ACCEPT "$1/out" 2>/dev/null; then rc=0; break; fi
      sleep 0.1
    done
    ;;
  tls-closer)
    status="$5"
    mkdir -p "$1" && : > "$1/out"
    setsid timeout 300 socat "OPENSSL-LISTEN:$2,bind=127.0.0.1,reuseaddr,fork,cert=$3.pem,key=$3.key,verify=0" \
      SYSTEM:"timeout $4 cat >> $1/out" >"$1/socat.out" 2>&1 &
    echo $! > "$1/server.pid"
    rc=1
    for _ in $(seq 100); do
      if ! command -v ss >/dev/null; then sleep 1; rc=0; break; fi
      if ss -ltn 2>/dev/null | grep -q "127.0.0.1:$2 "; then rc=0; break; fi
      sleep 0.1
    done
    ;;
  tls-server-say)
    status="$3"
    echo "$2" > "$1/in"
    rc=$?
    ;;
  tls-server-stop)
    status="$2"
    for f in server holder; do
      pid="$(cat "$1/$f.pid" 2>/dev/null)"
      [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait_gone "$pid"
      rm -f "$1/$f.pid"
    done
    rc=0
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
