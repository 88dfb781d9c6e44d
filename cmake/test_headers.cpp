// Holds the test programs' precompiled header (orvanta_test_headers in
// Orvanta.cmake); it runs no test.
