# ruby tests/homebrew/run_formula.rb FORMULA TARBALL HOMEBREW_PREFIX [BREWFILE]
#
# Runs a Homebrew formula's install and test blocks where there is no Homebrew, as
# `brew install --build-from-source` and `brew test` would: the formula's url and sha256
# must name the tarball, which is unpacked into a fresh directory; `install` runs in its
# top directory and fills the keg HOMEBREW_PREFIX/Cellar/NAME/VERSION; `test do` runs in
# an empty directory that is also HOME. Its dependencies (those macOS does not have) must
# be brews of the Brewfile, which names what the build needs there. The last line of
# output names the keg.
#
# The part of the formula API defined here is the part the formula uses, each method as
# Homebrew's own source defines it (named beside each), not as this project's build
# assumes: a formula that puts a file where Homebrew would not look for it fails here as
# it would on a Mac. Nothing of what Homebrew does around the blocks is here (its compiler
# shims, sandbox, bottles, linking the keg into the prefix): what that changes is for a
# Mac with Homebrew to show.
require "digest"
require "English"
require "fileutils"
require "minitest"
require "pathname"
require "tmpdir"

formula_file, tarball, homebrew_prefix, brewfile = ARGV
abort "usage: run_formula.rb FORMULA TARBALL HOMEBREW_PREFIX [BREWFILE]" unless homebrew_prefix

# Library/Homebrew/startup/config.rb: the prefix, and the Cellar inside it that holds
# every keg. HOMEBREW_LIBRARY_PATH is where std_cmake_args finds cmake/ (this directory
# holds the one file of it that the arguments name).
HOMEBREW_PREFIX = Pathname(File.expand_path(homebrew_prefix))
HOMEBREW_CELLAR = HOMEBREW_PREFIX/"Cellar"
HOMEBREW_LIBRARY_PATH = Pathname(__dir__)

# Library/Homebrew/livecheck.rb: what a `livecheck` block sets.
class Livecheck
  def url(val = nil) = val.nil? ? @url : @url = val
  def regex(pattern = nil) = pattern.nil? ? @regex : @regex = pattern
  def strategy(symbol = nil, &block)
    return @strategy if symbol.nil?

    @strategy = symbol
    @strategy_block = block
  end
end

# Library/Homebrew/formula_assertions.rb: what `test do` can call, Minitest's assertions
# with Homebrew's own assert_equal and shell_output.
module Homebrew
  module Assertions
    include Minitest::Assertions

    attr_writer :assertions

    def assertions = @assertions ||= 0

    def assert_equal(exp, act, msg = nil)
      raise "assert_equal(nil, ...) is disabled: use assert_nil(...)" if exp.nil?

      super
    end

    # Runs cmd in a shell (backticks) and asserts its exit status.
    def shell_output(cmd, result = 0)
      ohai cmd.to_s
      assert_path_exists cmd, "Pathname '#{cmd}' does not exist!" if cmd.is_a?(Pathname)
      output = `#{cmd}`
      assert_equal result, $CHILD_STATUS.exitstatus
      output
    end
  end
end

class Formula
  include FileUtils
  include Homebrew::Assertions

  # The class-level DSL (Library/Homebrew/formula.rb, `class << self`).
  class << self
    attr_reader :dependencies

    def desc(val = nil) = val.nil? ? @desc : @desc = val
    def homepage(val = nil) = val.nil? ? @homepage : @homepage = val
    def url(val = nil, _specs = {}) = val.nil? ? @url : @url = val
    def sha256(val = nil) = val.nil? ? @sha256 : @sha256 = val
    def license(args = nil) = args.nil? ? @licenses : @licenses = args

    # "name" or "name" => :build (or [:build, :test]); both kinds are needed to build here.
    def depends_on(dep)
      name = dep.is_a?(Hash) ? dep.keys.first : dep
      (@dependencies ||= []) << name.to_s
    end

    # A no-op on macOS; on Linux it acts as depends_on, and the Brewfile is macOS's.
    def uses_from_macos(dep, _bounds = {}); end

    def livecheck(&block)
      @livecheck ||= Livecheck.new
      return @livecheck unless block

      @livecheck_defined = true
      @livecheck.instance_eval(&block)
    end

    def livecheck_defined? = @livecheck_defined == true

    def test(&block) = define_method(:test, &block)

    def formulae = @formulae ||= []

    def inherited(subclass)
      super
      Formula.formulae << subclass
    end
  end

  attr_reader :name, :testpath

  def initialize(name)
    @name = name
  end

  # Detected from the url as Homebrew's Version does for a name-VERSION.tar.gz.
  def version = self.class.url[/-(\d+(?:\.\d+)+)\.tar/, 1]
  def pkg_version = version # no revision

  def caveats = nil

  # The keg's directories (Library/Homebrew/formula.rb). Within install and test, prefix
  # is the versioned keg in the Cellar.
  def prefix = HOMEBREW_CELLAR/name/pkg_version
  def bin = prefix/"bin"
  def share = prefix/"share"
  def man = share/"man"
  def man1 = man/"man1"
  # Outside the keg: it persists across upgrades.
  def etc = HOMEBREW_PREFIX/"etc"
  def bash_completion = prefix/"etc/bash_completion.d"
  def zsh_completion = share/"zsh/site-functions"
  def fish_completion = share/"fish/vendor_completions.d"
  def pwsh_completion = share/"pwsh/completions"

  # Library/Homebrew/formula.rb, std_cmake_args; HOMEBREW_LIBRARY_PATH/cmake holds the
  # provider that fails a build that would fetch its dependencies with FetchContent.
  def std_cmake_args(install_prefix: prefix, install_libdir: "lib", find_framework: "LAST")
    %W[
      -DCMAKE_INSTALL_PREFIX=#{install_prefix}
      -DCMAKE_INSTALL_LIBDIR=#{install_libdir}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_FIND_FRAMEWORK=#{find_framework}
      -DCMAKE_VERBOSE_MAKEFILE=ON
      -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES=#{HOMEBREW_LIBRARY_PATH}/cmake/trap_fetchcontent_provider.cmake
      -Wno-author
      -DBUILD_TESTING=OFF
      -DCCACHE_FOUND=OFF
    ]
  end

  def ohai(title) = puts("==> #{title}")

  # Library/Homebrew/formula.rb, system: the command and its arguments, without a shell;
  # a failure is an error of the build.
  def system(cmd, *args)
    ohai "#{cmd} #{args * " "}".strip
    return if Kernel.system(cmd.to_s, *args.map(&:to_s))

    raise "BuildError: failed executing: #{cmd} #{args * " "}"
  end

  # Library/Homebrew/formula.rb, generate_completions_from_executable, with
  # Library/Homebrew/utils/shell_completion.rb and Utils.safe_popen_read
  # (utils/popen.rb): each shell's script is the executable's output for that shell, run
  # with SHELL set, written to that shell's completion directory under the executable's
  # name; a failing run is an error.
  def generate_completions_from_executable(*commands, base_name: nil, shell_parameter_format: nil,
                                           shells: [:bash, :zsh, :fish])
    executable = commands.first.to_s
    base_name ||= File.basename(executable) if executable.start_with?(bin.to_s)
    base_name ||= name
    paths = {
      bash: bash_completion/base_name,
      zsh:  zsh_completion/"_#{base_name}",
      fish: fish_completion/"#{base_name}.fish",
      pwsh: pwsh_completion/"#{base_name}.ps1",
    }
    shells.each do |shell|
      parameter = shell == :pwsh ? "powershell" : shell.to_s
      parameter = case shell_parameter_format
      when nil then parameter
      when :arg then "--shell=#{parameter}"
      when :flag then "--#{parameter}"
      when :none then nil
      when String then "#{shell_parameter_format}#{shell}"
      else raise ArgumentError, "shell_parameter_format #{shell_parameter_format.inspect} is not modelled here"
      end
      args = commands.map(&:to_s) + Array(parameter)
      output = IO.popen({ "SHELL" => shell.to_s }, args, "rb", &:read)
      raise "ErrorDuringExecution: #{args * " "}: #{$CHILD_STATUS}" unless $CHILD_STATUS.success?

      paths[shell].dirname.mkpath
      paths[shell].write(output)
    end
  end

  # Library/Homebrew/formula.rb, run_test: a fresh directory that is HOME too, a dumb
  # terminal, and the prefix's bin on PATH.
  def run_test
    Dir.mktmpdir("#{name}-test") do |dir|
      @testpath = Pathname(dir)
      saved = ENV.to_h
      ENV.update("HOME" => dir, "TERM" => "dumb", "PATH" => "#{ENV.fetch("PATH")}:#{HOMEBREW_PREFIX}/bin")
      begin
        Dir.chdir(dir) { test }
      ensure
        ENV.replace(saved)
        @testpath = nil
      end
    end
  end

  # Library/Homebrew/formula.rb, stage: the build runs in the unpacked tree with HOME in it.
  def brew(stage)
    home = Pathname(stage)/".brew_home"
    home.mkpath
    saved = ENV.to_h
    ENV["HOME"] = home.to_s
    begin
      Dir.chdir(stage) { install }
    ensure
      ENV.replace(saved)
    end
  end
end

load formula_file
klass = Formula.formulae.last
name = File.basename(formula_file, ".rb")
expected_class = name.split(/[-_]/).map(&:capitalize).join
abort "#{formula_file} defines #{klass}, not #{expected_class}" unless klass.name == expected_class
%i[desc homepage url sha256 license].each do |field|
  abort "#{formula_file}: no #{field}" unless klass.public_send(field)
end
unless File.basename(klass.url) == File.basename(tarball)
  abort "#{formula_file}: url names #{File.basename(klass.url)}, not #{File.basename(tarball)}"
end
actual = Digest::SHA256.file(tarball).hexdigest
abort "#{formula_file}: sha256 #{klass.sha256}, the tarball's is #{actual}" unless klass.sha256 == actual

if brewfile
  brews = File.read(brewfile).scan(/^brew "([^"]+)"/).flatten
  missing = klass.dependencies - brews
  abort "#{formula_file}: depends on #{missing.join(", ")}, which #{brewfile} lacks" unless missing.empty?
end

formula = klass.new(name)

# livecheck's PageMatch strategy (Library/Homebrew/livecheck/strategy/page_match.rb) scans
# the page at the block's url with its regex, each match's first group a version. The
# page is not fetched here: the check is that the url is the folder the tarball is
# published in, as the release step publishes it, and that a link to the tarball on that
# folder's listing gives the formula's version.
if klass.livecheck_defined?
  check = klass.livecheck
  folder = "#{File.dirname(klass.url)}/"
  abort "#{formula_file}: livecheck url #{check.url}, not #{folder}" unless check.url == folder
  abort "#{formula_file}: livecheck has no regex" unless check.regex
  listing = %(<a href="#{File.basename(klass.url)}">#{File.basename(klass.url)}</a>)
  found = listing.scan(check.regex).map { |match| match.is_a?(Array) ? match.first : match }.uniq
  unless found == [formula.version]
    abort "#{formula_file}: livecheck finds #{found.inspect} in a listing of #{File.basename(klass.url)}"
  end
end

Dir.mktmpdir do |stage|
  Kernel.system("tar", "-xzf", File.expand_path(tarball), "-C", stage) || abort("could not unpack #{tarball}")
  entries = Dir.children(stage)
  abort "#{tarball} does not hold one top directory" unless entries.size == 1

  formula.brew(File.join(stage, entries.first))
end
formula.run_test
puts "==> #{name} #{formula.version}: installed into #{formula.prefix}, and its test passed"
