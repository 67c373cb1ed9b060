/* Leaf functions whose compiled code the shadow verifier checks against the interpreter, as the
   overlay loader checks a native overlay function. */
int g_slot;

int sum_words(const int* p, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return s;
}

void store_arg(int v) { g_slot = v; }

int pack_bytes(const unsigned char* b, unsigned short* h) {
    h[0] = (unsigned short)(b[0] | b[1] << 8);
    h[1] = (unsigned short)(b[2] ^ b[3]);
    return b[0] + h[1];
}

int main(void) {
    static int words[4] = {1, 2, 3, 4};
    static unsigned char bytes[4] = {1, 2, 3, 4};
    static unsigned short halves[2];
    store_arg(sum_words(words, 4) + pack_bytes(bytes, halves));
    return 0;
}
