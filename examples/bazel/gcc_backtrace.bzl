"""GCC's own libbacktrace, which the runner uses for symbolized backtraces."""

def _gcc_file(ctx, gcc, name):
    return ctx.execute([gcc, "-print-file-name=" + name]).stdout.strip()

def _gcc_backtrace_impl(ctx):
    gcc = ctx.which("gcc")
    if gcc == None:
        fail("gcc is needed for its libbacktrace")
    ctx.symlink(_gcc_file(ctx, gcc, "libbacktrace.a"), "libbacktrace.a")

    # Only the one header: GCC's private include directory must not shadow the compiler's.
    ctx.symlink(_gcc_file(ctx, gcc, "include") + "/backtrace.h", "include/backtrace.h")
    ctx.file("BUILD", """cc_library(
    name = "backtrace",
    srcs = ["libbacktrace.a"],
    hdrs = ["include/backtrace.h"],
    includes = ["include"],
    visibility = ["//visibility:public"],
)
""")

gcc_backtrace = repository_rule(implementation = _gcc_backtrace_impl, local = True)
