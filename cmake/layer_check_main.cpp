// The program of a layer check: it only has to link. The library under check is linked whole,
// so every reference it makes must resolve in the layers below it.
int main() { return 0; }
