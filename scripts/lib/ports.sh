# TCP ports for the programs that scripts, benchmarks and tests start.
# Sourced, not run. A port found free here may still be taken by another
# process before the program binds it: the program's own bind is the final
# word, and a caller that must not fail tries another port when it does.

# port_in_use PORT: something listens on 127.0.0.1:PORT now.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# free_port [FIRST]: prints a port nobody listens on now, the first from
# FIRST upwards, or from a random start in 20000 .. 39999.
free_port() {
    local port=${1:-$((20000 + RANDOM % 20000))}
    while [ "$port" -le 65535 ]; do
        if ! port_in_use "$port"; then
            echo "$port"
            return 0
        fi
        port=$((port + 1))
    done
    return 1
}
