# ruby tests/homebrew/run_formula.rb FORMULA TARBALL PREFIX [BREWFILE]
#
# Runs a Homebrew formula's install and test blocks where there is no Homebrew, as
# `brew install --build-from-source` and `brew test` would: the formula's url and sha256
# must name the tarball, which is unpacked into a fresh directory; `install` runs in its
# top directory and puts the keg in PREFIX; `test do` runs in an empty directory that is
# also HOME. Its dependencies (those macOS does not have) must be brews of the Brewfile,
# which names what the build needs there.
#
# Only the part of the formula API that the formula uses is here, and nothing of what
# Homebrew does around it (its compiler shims, sandbox, bottles, linking into the prefix):
# what that changes is for a Mac with Homebrew to show.
require "digest"
require "fileutils"
require "open3"
require "pathname"
require "tmpdir"

class Formula
  class << self
    attr_reader :dependencies, :test_block

    def desc(text = nil) = text ? @desc = text : @desc
    def homepage(text = nil) = text ? @homepage = text : @homepage
    def url(text = nil) = text ? @url = text : @url
    def sha256(text = nil) = text ? @sha256 = text : @sha256
    def license(value = nil) = value ? @license = value : @license

    # "name" or "name" => :build (or [:build, :test]); both kinds are needed to build here.
    def depends_on(dependency)
      name = dependency.is_a?(Hash) ? dependency.keys.first : dependency
      (@dependencies ||= []) << name.to_s
    end

    # What macOS has (and the Brewfile need not name); on Linux a dependency like any other.
    def uses_from_macos(dependency)
      name = dependency.is_a?(Hash) ? dependency.keys.first : dependency
      (@from_macos ||= []) << name.to_s
    end

    def test(&block)
      @test_block = block
    end

    def formulae = @formulae ||= []

    def inherited(subclass)
      super
      Formula.formulae << subclass
    end
  end

  attr_reader :prefix
  attr_accessor :testpath

  def initialize(prefix)
    @prefix = Pathname(prefix)
  end

  def bin = prefix/"bin"
  def share = prefix/"share"
  def man1 = share/"man/man1"
  def bash_completion = share/"bash-completion/completions"
  def zsh_completion = share/"zsh/site-functions"
  def fish_completion = share/"fish/vendor_completions.d"

  def version = self.class.url[/-(\d+(?:\.\d+)+)\.tar/, 1]

  # As Homebrew passes them to CMake, less what only concerns macOS.
  def std_cmake_args
    %W[
      -DCMAKE_INSTALL_PREFIX=#{prefix}
      -DCMAKE_INSTALL_LIBDIR=lib
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_FIND_FRAMEWORK=LAST
      -DCMAKE_VERBOSE_MAKEFILE=ON
      -Wno-dev
      -DBUILD_TESTING=OFF
    ]
  end

  def system(*args)
    puts "==> #{args.join(" ")}"
    return if Kernel.system(*args.map(&:to_s))

    raise "failed: #{args.join(" ")}"
  end

  def shell_output(command, result = 0)
    output, status = Open3.capture2("/bin/sh", "-c", command, stdin_data: "")
    unless status.exitstatus == result
      raise "#{command}: exit status #{status.exitstatus}, not #{result}\n#{output}"
    end

    output
  end

  def assert_equal(expected, actual)
    raise "expected #{expected.inspect}, got #{actual.inspect}" unless expected == actual
  end

  def assert_match(pattern, text)
    found = pattern.is_a?(Regexp) ? pattern.match?(text) : text.include?(pattern)
    raise "#{pattern.inspect} not in #{text.inspect}" unless found
  end
end

formula_file, tarball, prefix, brewfile = ARGV
abort "usage: run_formula.rb FORMULA TARBALL PREFIX [BREWFILE]" unless prefix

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

formula = klass.new(File.expand_path(prefix))
Dir.mktmpdir do |stage|
  Kernel.system("tar", "-xzf", File.expand_path(tarball), "-C", stage) || abort("could not unpack #{tarball}")
  entries = Dir.children(stage)
  abort "#{tarball} does not hold one top directory" unless entries.size == 1

  Dir.chdir(File.join(stage, entries.first)) { formula.install }
end

Dir.mktmpdir do |testpath|
  formula.testpath = Pathname(testpath)
  home = ENV.fetch("HOME", nil)
  ENV["HOME"] = testpath
  begin
    Dir.chdir(testpath) { formula.instance_eval(&klass.test_block) }
  ensure
    ENV["HOME"] = home
  end
end
puts "==> #{name} #{formula.version}: installed into #{prefix}, and its test passed"
