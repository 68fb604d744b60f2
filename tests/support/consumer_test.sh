#!/bin/bash
# SPDX-License-Identifier: MIT
# The consumer program of examples/consumer, built against the shared library: it prints the
# example's dump, names the points that the robust fit rejects (from calibration::inliers),
# and tells a flat target and five points apart by the error's code.
# Usage: consumer_test.sh CONSUMER EXAMPLES_DIR
set -eu
consumer=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $1" >&2; exit 1; }

"$consumer" "$examples/example.dat" 1 2>/dev/null | cmp -s - "$examples/example.stdout" ||
    fail "the consumer prints the example's dump"

awk 'NR == 10 || NR == 50 || NR == 77 { $4 += 25 } { print }' "$examples/example.dat" >"$work/moved.dat"
"$consumer" "$work/moved.dat" 1 robust >/dev/null 2>"$work/robust.err" || fail "the robust fit"
[ "$(grep ' rejected$' "$work/robust.err")" = "$(printf 'point 10 rejected\npoint 50 rejected\npoint 77 rejected')" ] ||
    fail "the robust fit rejects exactly the moved points: $(cat "$work/robust.err")"

awk '{ $3 = 0; print }' "$examples/example.dat" >"$work/flat.dat"
! "$consumer" "$work/flat.dat" 1 >/dev/null 2>"$work/flat.err" || fail "a flat target is refused"
[ "$(tail -n 1 "$work/flat.err")" = "the target's points lie on one plane: it must be three-dimensional" ] ||
    fail "a flat target has the code coplanar: $(cat "$work/flat.err")"

head -n 5 "$examples/example.dat" >"$work/five.dat"
! "$consumer" "$work/five.dat" 1 >/dev/null 2>"$work/five.err" || fail "five points are refused"
[ "$(tail -n 1 "$work/five.err")" = "too few points: the calibration needs at least seven" ] ||
    fail "five points have the code too_few_points: $(cat "$work/five.err")"
echo "ok: the consumer's dump, rejected points and codes"
