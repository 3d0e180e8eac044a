// autopost-review: the operator's console review of the board's autoposts.
int main() {
  return 0;
}
