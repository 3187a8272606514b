# Isotonic regression in R, for the smoothed estimates that single-trial summaries display.

# Non-decreasing least-squares fit of v with weights w (pool adjacent violators with a stack of
# blocks; equal neighbouring means are not pooled). NA/NaN means never trigger a merge.
dw_pava <- function(v, w = rep(1, length(v))) {
  n <- length(v)
  if (n < 2L) return(v)
  sw <- numeric(n)   # weighted sum of each block
  ws <- numeric(n)   # total weight of each block
  size <- integer(n)
  top <- 0L
  for (i in seq_len(n)) {
    top <- top + 1L
    sw[top] <- v[i] * w[i]
    ws[top] <- w[i]
    size[top] <- 1L
    while (top >= 2L && isTRUE(sw[top - 1L] / ws[top - 1L] > sw[top] / ws[top])) {
      sw[top - 1L] <- sw[top - 1L] + sw[top]
      ws[top - 1L] <- ws[top - 1L] + ws[top]
      size[top - 1L] <- size[top - 1L] + size[top]
      top <- top - 1L
    }
  }
  rep(sw[seq_len(top)] / ws[seq_len(top)], size[seq_len(top)])
}
