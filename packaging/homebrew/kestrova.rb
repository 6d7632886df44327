class Kestrova < Formula
  desc "Control the Kestrova dictation app from the terminal"
  homepage "https://kestrova.app"
  url "https://kestrova.app/download/kestrova-0.2.0.tar.gz"
  sha256 "648713cc394434c26bdfb9d0330f6c8f9d5e992c73786421bde3463c791c6265"
  license :cannot_represent
  # No `head`: the source is published only as release tarballs, from no public repository.

  # Releases are published next to one another at the url's folder.
  livecheck do
    url "https://kestrova.app/download/"
    regex(/href=.*?kestrova[._-]v?(\d+(?:\.\d+)+)\.t/i)
  end

  depends_on "cli11" => :build
  depends_on "cmake" => :build
  depends_on "fast_float" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkgconf" => :build
  # Linked from its archive, so the tool needs only the system's libraries (it is also
  # copied into the app's bundle, where Homebrew may not be).
  depends_on "utf8proc" => :build

  # Info.plist is read with CoreFoundation on macOS and with expat's archive elsewhere.
  uses_from_macos "expat" => :build

  def install
    # The tests and the simulated app need GoogleTest and libmicrohttpd; the tool does not.
    # The completions are written below where Homebrew's bash, zsh and fish look, not where
    # `cmake --install` puts them for other prefixes.
    system "cmake", "-S", ".", "-B", "build", "-DKESTROVA_BUILD_TESTS=OFF",
                    "-DKESTROVA_BUILD_SIM=OFF", "-DKESTROVA_INSTALL_COMPLETIONS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    # The tool, and the manual page that the build generates from its command tree.
    system "cmake", "--install", "build"
    generate_completions_from_executable(bin/"kestrova", "--generate-completion-script")
  end

  # No caveats: that the tool drives the Kestrova app, installed on its own, holds for
  # every way of installing the tool, and the README says it.

  test do
    socket = testpath/"none.sock"
    output = shell_output("#{bin}/kestrova status --socket #{socket} 2>&1", 2)
    assert_equal "error: Kestrova is not running (no control socket at #{socket}). " \
                 "Start it with: kestrova app start\n", output

    output = shell_output("#{bin}/kestrova stauts 2>&1", 64)
    assert_match "Did you mean 'status'?", output

    assert_match '.SS "kestrova doctor"', (man1/"kestrova.1").read
  end
end
