# Argument checks shared by every design. Each check stops with a message that names the argument,
# says what it must be and shows what it got, before anything native runs.

# Short description of a value for an error message.
dw_describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.list(x) && !is.data.frame(x)) return(sprintf("a list of length %d", length(x)))
  if (is.data.frame(x)) return("a data frame")
  if (length(x) == 0L) return(sprintf("an empty %s vector", typeof(x)))
  if (length(x) > 1L) {
    if (!is.null(dim(x))) {
      return(sprintf("a %s matrix of %s", typeof(x), paste(dim(x), collapse = " x ")))
    }
    return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  }
  if (is.na(x)) return("NA")
  if (is.character(x)) return(sprintf("\"%s\"", x))
  if (is.logical(x)) return(as.character(x))
  if (is.numeric(x)) return(format(x, digits = 7))
  typeof(x)
}

# Stop with a classed condition ("dw_error"), without the internal call.
dw_abort <- function(msg) {
  stop(structure(class = c("dw_error", "error", "condition"),
                 list(message = msg, call = NULL)))
}

dw_fail <- function(name, what, x) {
  dw_abort(sprintf("`%s` must be %s, not %s.", name, what, dw_describe(x)))
}

is_single_number <- function(x) {
  is.numeric(x) && length(x) == 1L && is.null(dim(x)) && !is.na(x) && is.finite(x)
}

is_whole <- function(x, tol = 1e-8) all(abs(x - round(x)) < tol)

# A single number in a range; `open` gives which ends are excluded.
check_number <- function(x, name, lower = -Inf, upper = Inf,
                         open = c(FALSE, FALSE)) {
  ok <- is_single_number(x) &&
    (if (open[1]) x > lower else x >= lower) &&
    (if (open[2]) x < upper else x <= upper)
  if (!ok) {
    lo <- format(lower)
    hi <- format(upper)
    range_txt <- if (is.finite(lower) && is.finite(upper)) {
      if (all(open)) sprintf("strictly between %s and %s", lo, hi)
      else if (!any(open)) sprintf("between %s and %s", lo, hi)
      else sprintf("in %s%s, %s%s", if (open[1]) "(" else "[", lo, hi, if (open[2]) ")" else "]")
    } else if (is.finite(lower)) {
      sprintf("%s %s", if (open[1]) "greater than" else "at least", lo)
    } else if (is.finite(upper)) {
      sprintf("%s %s", if (open[2]) "less than" else "at most", hi)
    } else {
      "that is finite"
    }
    dw_fail(name, paste("a single number", range_txt), x)
  }
  invisible(as.numeric(x))
}

# A probability strictly between 0 and 1.
check_prob <- function(x, name) check_number(x, name, 0, 1, open = c(TRUE, TRUE))

# A single whole number at least `lower` (and at most `upper`).
check_count <- function(x, name, lower = 0, upper = Inf) {
  ok <- is_single_number(x) && is_whole(x) && x >= lower && x <= upper &&
    abs(x) <= .Machine$integer.max
  if (!ok) {
    what <- if (is.finite(upper)) {
      sprintf("a single whole number from %s to %s", format(lower), format(upper))
    } else {
      sprintf("a single whole number of at least %s", format(lower))
    }
    dw_fail(name, what, x)
  }
  invisible(as.integer(round(x)))
}

check_flag <- function(x, name) {
  if (!(is.logical(x) && length(x) == 1L && !is.na(x))) dw_fail(name, "TRUE or FALSE", x)
  invisible(x)
}

# A vector of probabilities in [0, 1] (closed), optionally of a given length.
check_prob_vector <- function(x, name, len = NULL, min_len = 1L) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= min_len && !anyNA(x) &&
    all(x >= 0 & x <= 1)
  if (!ok) {
    dw_fail(name, sprintf("a numeric vector of probabilities in [0, 1] with at least %d %s",
                          min_len, if (min_len == 1L) "element" else "elements"), x)
  }
  if (!is.null(len) && length(x) != len) {
    dw_fail(name, sprintf("of length %d (one value per dose)", len), x)
  }
  invisible(as.numeric(x))
}

# A vector of whole numbers >= lower, of length len.
check_count_vector <- function(x, name, len = NULL, lower = 0) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= 1L && !anyNA(x) &&
    all(is.finite(x)) && is_whole(x) && all(x >= lower) && all(x <= .Machine$integer.max)
  if (!ok) {
    dw_fail(name, sprintf("a vector of whole numbers of at least %s", format(lower)), x)
  }
  if (!is.null(len) && length(x) != len) {
    dw_fail(name, sprintf("of length %d (one value per dose)", len), x)
  }
  invisible(as.integer(round(x)))
}

# Counts of one trial: patients and events per dose, events never above patients.
check_trial_counts <- function(n_pts, n_events, J = NULL,
                               names = c("n_pts", "n_tox")) {
  n <- check_count_vector(n_pts, names[1], J)
  y <- check_count_vector(n_events, names[2], length(n))
  bad <- which(y > n)
  if (length(bad)) {
    dw_abort(sprintf("`%s` must not exceed `%s` at any dose, but dose %d has %d events among %d patients.",
                     names[2], names[1], bad[1], y[bad[1]], n[bad[1]]))
  }
  list(n = n, y = y)
}

# One of a few choices, given as a single string.
check_choice <- function(x, name, choices) {
  if (!(is.character(x) && length(x) == 1L && !is.na(x) && x %in% choices)) {
    dw_fail(name, paste0("one of ", paste0("\"", choices, "\"", collapse = ", ")), x)
  }
  invisible(x)
}

# A dose level (1-based) among J doses.
check_dose <- function(x, name, J) check_count(x, name, 1, J)

# Number of simulated trials: at least one, and no more than an integer holds (the summaries take
# the same memory for any number).
check_n_sims <- function(n_sims) check_count(n_sims, "n_sims", 1, .Machine$integer.max)

check_seed <- function(seed) {
  if (!is.null(seed)) check_count(seed, "seed", -.Machine$integer.max, .Machine$integer.max)
  invisible(seed)
}

check_design <- function(design, class, fun) {
  if (!inherits(design, class)) {
    dw_abort(sprintf("`design` must be a %s object (from %s()), not %s.", class, fun,
                     if (is.list(design) && !is.null(class(design)))
                       paste0("an object of class ", paste(class(design), collapse = "/"))
                     else dw_describe(design)))
  }
  invisible(design)
}
