# BOIN-ETC's single-trial rules, written once: next_dose() applies them to a running trial, and
# the tests' reference model of the trial engine takes its decisions from them.
#
# Combinations are flat 1-based cells a + A * (b - 1) (drug A fastest); a subtrial is
# list(kind = "L", j = ) for the nested L-shaped path j (0-based; path 0 is the first subtrial's)
# or list(kind = "row", o = ) for the row subtrial along drug B at level o + 1 of drug A.

# Cells of a subtrial's path, in path order.
etc_path <- function(A, B, sub) {
  if (sub$kind == "L") {
    j <- sub$j
    top <- A - 1L - j
    cells <- c(seq.int(0L, top) + A * j, if (j + 1L <= B - 1L) top + A * ((j + 1L):(B - 1L)))
  } else {
    cells <- sub$o + A * seq_len(B - 1L)
  }
  as.integer(cells + 1L)
}

# The subtrial whose path holds combination (a, b) (1-based). The paths of one trial never share a
# combination: with nested L paths (partition 2) every combination lies on one of them; otherwise
# the first subtrial covers the lowest level of drug B and the top level of drug A, and the row
# subtrials the rest.
etc_subtrial_of <- function(A, B, partition, a, b) {
  if (partition == 2L) return(list(kind = "L", j = as.integer(min(A - a, b - 1L))))
  if (b == 1L || a == A) return(list(kind = "L", j = 0L))
  list(kind = "row", o = as.integer(a - 1L))
}

# Neighbour comparison at position m: an untried next position first (with the fixed-window
# variant even when it is excluded); otherwise the open, tried position among m - 1, m, m + 1
# with the highest response rate, equal rates broken by one runif(1); none keeps the position.
etc_neighbour <- function(m, n, resp, excl, variant) {
  L <- length(n)
  if (m < L && n[m + 1L] == 0L && (variant == 1L || !excl[m + 1L])) {
    return(list(m = m + 1L, how = "untried"))
  }
  cand <- max(m - 1L, 1L):min(m + 1L, L)
  cand <- cand[!excl[cand] & n[cand] > 0L]
  if (!length(cand)) return(list(m = m, how = "none"))
  rate <- resp[cand] / n[cand]
  ties <- cand[rate == max(rate)]
  if (length(ties) == 1L) return(list(m = ties, how = "best"))
  u <- stats::runif(1)
  k <- floor(length(ties) * u)
  if (k >= length(ties)) k <- length(ties) - 1L
  list(m = ties[k + 1L], how = "tie")
}

# The step after a cohort at position m of the current path. n, resp: patients and responses at
# the path's positions after the cohort; excl: the path's excluded positions so far; code: the
# decision code at position m (0 escalate, 1 stay, 2 de-escalate, 3 compare the neighbours, other
# values stay); acceptable: whether toxicity at position m is acceptable. Returns the updated
# exclusions, the new position `m`, the move made (`how`), whether the subtrial ends
# (`ended`: the position reached holds n_stop patients, or the first position was excluded) and
# its result position (`result`, NA when the first position was excluded).
etc_after_cohort <- function(m, n, resp, excl, code, acceptable, n_stop, variant) {
  L <- length(n)
  if (!acceptable) {
    excl[m:L] <- TRUE
    if (m == 1L) {
      return(list(excl = excl, m = m, how = "excluded", ended = TRUE, result = NA_integer_))
    }
  }
  if (code == 0L) {
    if (m < L && !excl[m + 1L]) {
      mv <- list(m = m + 1L, how = "escalate")
    } else {
      mv <- list(m = m, how = if (m == L) "escalate_end" else "escalate_blocked")
    }
  } else if (code == 2L) {
    mv <- if (m > 1L) list(m = m - 1L, how = "de-escalate") else
      list(m = m, how = "de-escalate_start")
  } else if (code == 3L) {
    mv <- etc_neighbour(m, n, resp, excl, variant)
    mv$how <- paste0("neighbour_", mv$how)
  } else {
    mv <- list(m = m, how = "stay")
  }
  ended <- n[mv$m] >= n_stop
  list(excl = excl, m = mv$m, how = mv$how, ended = ended,
       result = if (ended) mv$m else NA_integer_)
}

# What follows subtrial `sub` when it ended with result cell r (NA: its first combination was
# excluded): list(stop = ) with 0 (the first subtrial found nothing) or 1 (every subtrial was run),
# or list(stop = NA, sub = , start = ) with the next subtrial and its 1-based start position.
# partition 2 runs the nested L paths from their lowest combination; any other value runs row
# subtrials from the row below the first result down to the lowest level of drug A, each started
# (partition 0) in the column of the previous result (same_column nonzero) or one column lower,
# or (other values) at its first position.
etc_next_subtrial <- function(A, B, partition, same_column, sub, r) {
  first <- sub$kind == "L" && sub$j == 0L
  if (first && is.na(r)) return(list(stop = 0L))
  if (partition == 2L) {
    j <- sub$j + 1L
    if (j >= min(A, B)) return(list(stop = 1L))
    return(list(stop = NA_integer_, sub = list(kind = "L", j = j), start = 1L))
  }
  if (first) {
    row <- (r - 1L) %% A
    col <- (r - 1L) %/% A
    if (col >= 1L) {
      o <- A - 2L
      if (o < 0L) return(list(stop = 1L))
    } else {
      o <- max(row - 1L, 0L)
    }
  } else {
    if (sub$o == 0L) return(list(stop = 1L))
    o <- sub$o - 1L
  }
  start <- 1L
  if (partition == 0L && !is.na(r)) {
    u <- (r - 1L) %/% A
    if (u > 0L) start <- (if (same_column != 0L) u - 1L else max(u - 1L, 1L) - 1L) + 1L
  }
  list(stop = NA_integer_, sub = list(kind = "row", o = as.integer(o)), start = as.integer(start))
}
