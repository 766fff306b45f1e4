// Linked with every Kelvara library taken whole; that it links is the test.
int main()
{
    return 0;
}
