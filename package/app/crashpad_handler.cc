// Stand-in for the application's crash-report handler. The installer only
// copies it and never starts it, so it has nothing to report and ends at once.

int main() { return 0; }
