# The S3 test servers for the storage client: s3rver over TLS with a test certificate authority
# made here, and the fault proxy in front of it. Sourced by scripts/test-env.
#   needs: node, npm, openssl; appends to $KINBOLT_TEST_PIDS and $KINBOLT_TEST_ENV.
kinbolt_s3_hook() {
  local root support work
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  support="$root/tests/support/s3"
  # Inside the test environment's own folder, which goes when it stops.
  work="$(mktemp -d "$(dirname "$KINBOLT_TEST_ENV")/s3.XXXXXX")"

  if [ ! -d "$support/node_modules/@20minutes/s3rver" ] || [ ! -d "$support/node_modules/aws4" ]; then
    (cd "$support" && npm ci --silent --no-audit --no-fund) || { echo "50-s3: npm ci failed" >&2; return 1; }
  fi

  # A certificate authority of our own for this run and one server certificate for the test
  # domain (every provider's endpoint host in a test build) and for plain loopback names.
  local domain=kinbolt.test
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kinbolt test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=s3.$domain" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null || return 1
  printf '%s\n' \
    "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:*.r2.$domain,DNS:*.us-east-1.$domain,DNS:*.eu-central-1.$domain,DNS:*.us-west-004.$domain,DNS:localhost,IP:127.0.0.1" \
    > "$work/server.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null || return 1

  local access_key=KINBOLTTESTKEY01 secret="kinbolt/test+secret=1" bucket=kinbolt-test
  mkdir -p "$work/data"
  node "$support/s3_server.js" --cert "$work/server.pem" --key "$work/server.key" --dir "$work/data" \
    --domain "$domain" --access-key "$access_key" --secret "$secret" --bucket "$bucket" \
    --port-file "$work/s3.port" >"$work/s3.log" 2>&1 &
  echo $! >>"$KINBOLT_TEST_PIDS"

  local i
  for i in $(seq 1 200); do [ -s "$work/s3.port" ] && break; sleep 0.05; done
  [ -s "$work/s3.port" ] || { echo "50-s3: the S3 test server did not start" >&2; cat "$work/s3.log" >&2; return 1; }
  local s3_port
  s3_port="$(cat "$work/s3.port")"

  node "$support/fault_proxy.js" --cert "$work/server.pem" --key "$work/server.key" --ca "$work/ca.pem" \
    --upstream "127.0.0.1:$s3_port" --port-file "$work/proxy.port" >"$work/proxy.log" 2>&1 &
  echo $! >>"$KINBOLT_TEST_PIDS"
  for i in $(seq 1 200); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
  [ -s "$work/proxy.port" ] || { echo "50-s3: the fault proxy did not start" >&2; cat "$work/proxy.log" >&2; return 1; }

  {
    echo "export KINBOLT_TEST_S3_DOMAIN=$domain"
    echo "export KINBOLT_TEST_S3_CA=$work/ca.pem"
    echo "export KINBOLT_TEST_S3_CONNECT=127.0.0.1:$s3_port"
    echo "export KINBOLT_TEST_S3_PORT=$s3_port"
    echo "export KINBOLT_TEST_S3_PROXY_CONTROL=127.0.0.1:$(cat "$work/proxy.port")"
    echo "export KINBOLT_TEST_S3_ACCESS_KEY=$access_key"
    echo "export KINBOLT_TEST_S3_SECRET='$secret'"
    echo "export KINBOLT_TEST_S3_BUCKET=$bucket"
    echo "export KINBOLT_TEST_S3_DATA=$work/data"
  } >>"$KINBOLT_TEST_ENV"
}
kinbolt_s3_hook
unset -f kinbolt_s3_hook
