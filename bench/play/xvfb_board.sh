# Sourced by the real-program checks in this folder: starts Xvfb on $display and the board copied to
# $work/vorn on it, with SDL's disk driver writing what it plays to $work/out.raw; sets $xvfb and $app
# (the caller's EXIT trap kills them) and waits for the splash and start-up.
start_board() {
    Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=$display QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" \
        "$work/vorn" >"$work/vorn.log" 2>&1 &
    app=$!
    sleep 4  # splash (1.5 s) and start-up
}

# Gives the board's window the keyboard, so xdotool's keys reach it.
focus_board() {
    window=$(DISPLAY=$display xdotool search --name "VORN - Simple Sound Player" | head -1)
    DISPLAY=$display xdotool windowfocus --sync "$window"
    sleep 0.5
}
