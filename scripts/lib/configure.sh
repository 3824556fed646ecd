# The build's one configuration, shared by scripts/test and scripts/package
# so that one build serves both. Sourced, not run.

# kelvane_configure TOP BUILD [CMAKE-ARGUMENTS...]: configures BUILD from the
# sources in TOP with warnings as errors and Debian's compiler and linker
# flags (dpkg-buildflags, every hardening feature on), as a Debian package
# is built.
kelvane_configure() {
    local top=$1 build=$2
    shift 2
    local cppflags cxxflags ldflags
    # Run in TOP: the flags map the source path to "." in the debug data.
    cppflags=$(cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
    cxxflags=$(cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
    ldflags=$(cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
    local launcher=()
    if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=ON \
        "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "${launcher[@]}" "$@"
}
