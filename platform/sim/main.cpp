int upgrade_main(int, char **);
int main(int argc, char **argv) { return upgrade_main(argc, argv); }
