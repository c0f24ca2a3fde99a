# Shared by the download benchmarks: a throw-away CA and an nginx serving a
# folder over HTTPS on 127.0.0.1, in a work folder of the caller's.
#   source bench/https_lib.sh; bench_make_tls DIR; bench_start_nginx DIR ROOT [http2]

# bench_make_tls <dir>: ca.pem, server.pem, server.key for 127.0.0.1 and localhost.
bench_make_tls() {
  local d=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=qor bench CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 1 \
    -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
}

# A free TCP port on 127.0.0.1.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# bench_start_nginx <work-dir> <document-root>: serves the root on
# https://127.0.0.1:$BENCH_PORT with the certificate of bench_make_tls.
bench_start_nginx() {
  local d=$1 root=$2
  # The workers run as an unprivileged user; they must reach the files.
  chmod -R a+rX "$d"
  command -v nginx >/dev/null || { echo "nginx is not installed (./dev setup installs it)" >&2; return 1; }
  BENCH_PORT=$(bench_free_port)
  mkdir -p "$d/nginx/logs" "$d/nginx/tmp"
  cat >"$d/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $d/nginx/nginx.pid;
error_log $d/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $d/nginx/tmp;
  proxy_temp_path $d/nginx/tmp;
  fastcgi_temp_path $d/nginx/tmp;
  uwsgi_temp_path $d/nginx/tmp;
  scgi_temp_path $d/nginx/tmp;
  types { application/octet-stream zip bin; application/json json; }
  server {
    listen 127.0.0.1:$BENCH_PORT ssl;
    ssl_certificate $d/server.pem;
    ssl_certificate_key $d/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $root;
  }
}
CONF
  nginx -p "$d/nginx" -c "$d/nginx/nginx.conf" &
  BENCH_NGINX_PID=$!
  local i
  for i in $(seq 1 100); do
    curl -s -o /dev/null --cacert "$d/ca.pem" "https://127.0.0.1:$BENCH_PORT/" && return 0
    sleep 0.05
  done
  echo "nginx did not start" >&2
  return 1
}

bench_stop_nginx() { [ -n "${BENCH_NGINX_PID:-}" ] && kill "$BENCH_NGINX_PID" 2>/dev/null; wait "${BENCH_NGINX_PID:-}" 2>/dev/null || true; }

# Wall-clock seconds of a command, to the millisecond.
bench_time() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
