# Sourced by the script tests: make_data_folder DATASERVER DIR makes the databases of a data
# folder DIR as a first start of the data server does (without the demo shop's orders), and
# stops the server once it listens. Its output goes to DIR.out.
make_data_folder() {
  local dataserver=$1 dir=$2 pid
  "$dataserver" --data "$dir" --listen 127.0.0.1:0 --demo-scale 0 > "$dir.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    if grep -q "dataserver: listening on" "$dir.out"; then
      kill "$pid" && wait "$pid" 2>/dev/null || true
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "the data server did not start: $(cat "$dir.out")" >&2; return 1; }
    sleep 0.1
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "the data server did not listen within 60 s: $(cat "$dir.out")" >&2
  return 1
}
