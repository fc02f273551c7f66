// The other half of the cycle of cycle_a.cpp.
int T0probeCycleA(int n);

int T0probeCycleB(int n) { return n <= 0 ? 1 : T0probeCycleA(n - 1); }
