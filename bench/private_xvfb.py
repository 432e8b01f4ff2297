"""The benchmarks' private X server: Xvfb picks a free display number itself
(-displayfd) and reports it through a pipe, so no two X servers can race for
the same number."""
import subprocess


def start_private_xvfb():
    """Starts Xvfb; returns (process, display) or raises RuntimeError."""
    # -noreset: a client connecting while the server resets after its last
    # client left would be refused.
    p = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = p.stdout.readline().strip()
    p.stdout.close()
    if not number.isdigit():
        p.kill()
        p.wait()
        raise RuntimeError("Xvfb did not report a display")
    return p, ":" + number.decode()
