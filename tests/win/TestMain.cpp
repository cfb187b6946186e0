#include <gtest/gtest.h>

#include <objbase.h>

// The client's thread is a single-threaded apartment, as a script host's is.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(::CoInitialize(nullptr))) {
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
