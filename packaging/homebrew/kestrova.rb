class Kestrova < Formula
  desc "Control the Kestrova dictation app from the terminal"
  homepage "https://kestrova.app"
  url "https://kestrova.app/download/kestrova-0.2.0.tar.gz"
  sha256 "ca3e6097ea6a7e00dda33000a906819afa02b36c3f5abf6beb81abe97815fc06"
  license :cannot_represent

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
    system "cmake", "-S", ".", "-B", "build", "-DKESTROVA_BUILD_TESTS=OFF",
                    "-DKESTROVA_BUILD_SIM=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    # The tool, and the manual page and bash, zsh and fish completion that the build
    # generates from its command tree, in man1, bash_completion, zsh_completion and
    # fish_completion.
    system "cmake", "--install", "build"
  end

  test do
    socket = testpath/"none.sock"
    output = shell_output("#{bin}/kestrova status --socket #{socket} 2>&1", 2)
    assert_equal "error: Kestrova is not running (no control socket at #{socket}). " \
                 "Start it with: kestrova app start\n", output

    output = shell_output("#{bin}/kestrova stauts 2>&1", 64)
    assert_match "Did you mean 'status'?", output

    assert_equal shell_output("#{bin}/kestrova --generate-completion-script zsh"),
                 (zsh_completion/"_kestrova").read
    assert_equal shell_output("#{bin}/kestrova --generate-completion-script bash"),
                 (bash_completion/"kestrova").read
    assert_equal shell_output("#{bin}/kestrova --generate-completion-script fish"),
                 (fish_completion/"kestrova.fish").read
    assert_match '.SS "kestrova doctor"', (man1/"kestrova.1").read
  end
end
