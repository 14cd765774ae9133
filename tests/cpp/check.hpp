// Minimal test harness for the C++ unit tests (one executable per file, run by ctest).
//
//   TEST(name) { CHECK(cond); CHECK_EQ(a, b); CHECK_NEAR(a, b, tol); }
//   int main() { return run_tests(); }
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace check {
// One registered test: the name printed when it fails and the body to run.
struct Case {
    const char* name;
    std::function<void()> fn;
};
// A function-local static is built on first use, so Register objects created during static
// initialisation always find the vector ready, whatever order statics start in.
inline std::vector<Case>& cases() {
    static std::vector<Case> v;
    return v;
}
// Running total of failed checks over all cases; run_tests compares it before and after each case
// to decide whether that case failed.
inline int& failures() {
    static int n = 0;
    return n;
}
// Constructing one appends a case; TEST makes one static instance per test, so cases run in the
// order they are defined in the file.
struct Register {
    Register(const char* n, std::function<void()> f) { cases().push_back({n, std::move(f)}); }
};
// Needs only == and stream output for both types; a failure is printed and counted, but the case
// keeps running.
template <class A, class B>
void eq(const A& a, const B& b, const char* ea, const char* eb, const char* file, int line) {
    if (!(a == b)) {
        std::ostringstream os;
        os << a << " != " << b;
        std::fprintf(stderr, "%s:%d: CHECK_EQ(%s, %s) failed: %s\n", file, line, ea, eb, os.str().c_str());
        ++failures();
    }
}
}  // namespace check

// Two levels so an argument that is itself a macro expands before ## pastes it; for TEST this
// forms reg_<name>, one registrar per test.
#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)
// Declares the function, registers it through a static Register, then the braces written after
// TEST(name) become its body.
#define TEST(name)                                                               \
    static void name();                                                          \
    static ::check::Register CHECK_CAT(reg_, name)(#name, name);                 \
    static void name()
#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond);    \
            ++::check::failures();                                                           \
        }                                                                                    \
    } while (0)
#define CHECK_EQ(a, b) ::check::eq((a), (b), #a, #b, __FILE__, __LINE__)
// Each side is evaluated once into a local; the negated <= also fails when either value is NaN,
// which a plain > test would let through.
#define CHECK_NEAR(a, b, tol)                                                                           \
    do {                                                                                                \
        const double va_ = (a), vb_ = (b);                                                              \
        if (!(std::fabs(va_ - vb_) <= (tol))) {                                                         \
            std::fprintf(stderr, "%s:%d: CHECK_NEAR(%s, %s) failed: %.17g vs %.17g\n", __FILE__, __LINE__, \
                         #a, #b, va_, vb_);                                                             \
            ++::check::failures();                                                                      \
        }                                                                                               \
    } while (0)

// Counts failed cases rather than failed checks; returns 0 only when every case passed, which is
// the exit status ctest reads.
inline int run_tests() {
    int failed_cases = 0;
    for (auto& c : check::cases()) {
        const int before = check::failures();
        c.fn();
        if (check::failures() != before) {
            ++failed_cases;
            std::fprintf(stderr, "FAILED %s\n", c.name);
        }
    }
    const int n = static_cast<int>(check::cases().size());
    std::printf("%d passed, %d failed\n", n - failed_cases, failed_cases);
    return failed_cases == 0 ? 0 : 1;
}
