# shellcheck shell=bash
# Sourced: image_bytes FILE prints an Intel HEX image's data bytes, "AAAAAAAA BB" per byte,
# sorted, parsed here without the project's code (FILE defaults to $image).
image_bytes() {
    awk '
        function hex(s,   i, v) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
        /^:/ {
            n = hex(substr($0, 2, 2)); offset = hex(substr($0, 4, 4)); type = hex(substr($0, 8, 2))
            if (type == 1) exit
            if (type == 4) upper = hex(substr($0, 10, 4))
            if (type == 0) for (i = 0; i < n; i++) mem[upper * 65536 + offset + i] = hex(substr($0, 10 + 2 * i, 2))
        }
        END { for (a in mem) printf "%08X %02X\n", a, mem[a] }
    ' "${1:-$image}" | tr -d '\r' | sort
}
