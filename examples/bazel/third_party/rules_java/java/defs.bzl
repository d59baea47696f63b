"""Stand-in for rules_java: each rule the tools load is the native one."""

def java_binary(**kw): native.java_binary(**kw)

def java_import(**kw): native.java_import(**kw)

def java_library(**kw): native.java_library(**kw)

def java_proto_library(**kw): native.java_proto_library(**kw)

def java_runtime(**kw): native.java_runtime(**kw)

def java_toolchain(**kw): native.java_toolchain(**kw)
