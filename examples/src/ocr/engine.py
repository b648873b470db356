"""The example host's recognition engine: Debian's tesseract, Chinese and English."""
import os
import shutil
import subprocess

LANGUAGES = "chi_sim+eng"
TIMEOUT_SECONDS = 120


class TesseractEngine:
    """`ocr_engine` of the tool's host, backed by the tesseract command line program."""

    def __init__(self):
        self.program = None

    def initialize(self, lang="ch", use_gpu=False):
        # The tool's "ch" is Chinese with English; tesseract has no GPU use to turn off.
        del lang, use_gpu
        program = _find_tesseract()
        listing = subprocess.run([program, "--list-langs"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        missing = set(LANGUAGES.split("+")) - set(listing.stdout.split())
        if missing:
            raise RuntimeError("tesseract 缺少语言数据: " + ", ".join(sorted(missing)))
        self.program = program

    def recognize_image(self, image_path):
        # Called on a worker thread, possibly before initialize has run.
        try:
            program = self.program or _find_tesseract()
            done = subprocess.run([program, _as_operand(image_path), "stdout", "-l", LANGUAGES],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_SECONDS)
        except (OSError, RuntimeError, ValueError, subprocess.TimeoutExpired) as error:
            return {"success": False, "error": str(error)}
        if done.returncode != 0:
            # Its last line is a bare "Error during processing."; the cause stands above it.
            message = [line.strip() for line in done.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
            return {"success": False, "error": "; ".join(message) or "tesseract 失败"}
        return {"success": True, "text": done.stdout.decode("utf-8", "replace").strip()}


def _find_tesseract():
    program = shutil.which("tesseract")
    if program is None:
        raise RuntimeError("找不到 tesseract (apt-get install tesseract-ocr)")
    return program


def _as_operand(path):
    # A name that starts with "-" would be read as an option.
    return os.path.join(".", path) if path.startswith("-") else path


ocr_engine = TesseractEngine()
