# Fuzzing of the registered routines and the exported functions: every function is called with a
# valid argument list changed one argument at a time to each of that argument's bad values, and
# each call must end in a clear R error. To cover a new routine or function, add one fuzz_case():
# its valid arguments (small: a call must take milliseconds) and, per argument, the values that
# break its contract (the bad_*() generators give the usual ones for each kind of argument).

fuzz_env <- new.env()
fuzz_env$cases <- list()

# Register `fun` (a function) under `name`. `args` is a valid argument list (it must run without
# error); `bad` a named list giving, per argument, a list of bad values; `aliases` optionally names,
# per argument, other argument names an error message may name instead (a length that must agree
# with another argument's is reported under either name).
fuzz_case <- function(name, fun, args, bad, aliases = list()) {
  stopifnot(is.function(fun), is.list(args), all(names(bad) %in% names(args)))
  fuzz_env$cases[[name]] <- list(name = name, fun = fun, args = args, bad = bad,
                                 aliases = aliases)
  invisible(NULL)
}

# ---- Bad values by kind of argument ----

# Anything but one value: the call frame refuses these before the routine runs.
bad_not_scalar <- function(x) list(NULL, x[0], c(x, x), "a")

# A whole number that must lie in [lo, hi] (NA as integer and as double, and a double too large
# for an integer, which converts to NA).
bad_int <- function(lo = -Inf, hi = Inf) {
  c(bad_not_scalar(1L), list(NA_integer_, NA_real_, NaN, 1e10),
    if (is.finite(lo)) list(lo - 1), if (is.finite(hi)) list(hi + 1))
}

# An integer switch: any value but NA.
bad_switch <- function() c(bad_not_scalar(1L), list(NA_integer_, NaN))

# A real number in [lo, hi]; finite unless `inf_ok`.
bad_num <- function(lo = -Inf, hi = Inf, inf_ok = FALSE) {
  c(bad_not_scalar(0.5), list(NA_real_, NaN),
    if (!inf_ok) list(Inf, -Inf),
    if (is.finite(lo)) list(lo - 0.5), if (is.finite(hi)) list(hi + 0.5))
}

bad_prob <- function() bad_num(0, 1)

# A positive finite number (windows, rates).
bad_positive <- function() c(bad_num(0), list(0))

bad_flag <- function() bad_not_scalar(TRUE)

# A vector `x` whose elements lie in [lo, hi]: empty, of another type, with an NA, with an
# element out of range, and (`exact`) one element short or one too many.
bad_vec <- function(x, lo = -Inf, hi = Inf, exact = TRUE, empty = TRUE) {
  with_el <- function(v) {
    y <- x
    y[1] <- v
    y
  }
  c(if (empty) list(x[0]), list("a", with_el(NA)),
    if (is.double(x)) list(with_el(NaN)),
    if (is.finite(lo)) list(with_el(lo - 1)), if (is.finite(hi)) list(with_el(hi + 1)),
    if (exact && length(x) > 1L) list(x[-1]), if (exact) list(c(x, x[1])))
}

# A matrix `m` whose elements lie in [lo, hi]: without dim, of another shape, with an NA or an
# element out of range.
bad_mat <- function(m, lo = -Inf, hi = Inf) {
  with_el <- function(v) {
    y <- m
    y[1] <- v
    y
  }
  c(list(as.vector(m), m[, -1, drop = FALSE], "a", with_el(NA)),
    if (is.finite(lo)) list(with_el(lo - 1)), if (is.finite(hi)) list(with_el(hi + 1)))
}

# An array: without dim, with dims of another rank, with an NA or an element out of range.
bad_arr <- function(a, lo = -Inf, hi = Inf) {
  with_el <- function(v) {
    y <- a
    y[1] <- v
    y
  }
  c(list(as.vector(a), matrix(a, nrow = dim(a)[1]), with_el(NA)),
    if (is.finite(lo)) list(with_el(lo - 1)), if (is.finite(hi)) list(with_el(hi + 1)))
}

# ---- Running one call ----

# Texts that must never reach a user: raw C++ exception texts and the bounds-checked access's
# warning.
fuzz_raw_text <- paste0("std::|vector::|_M_range|bad_alloc|bad_array|length_error|basic_string|",
                        "c\\+\\+ exception|subscript out of bounds")

# Errors of the call frame's conversions, raised before a routine runs: they name no argument.
fuzz_frame_text <- "Expecting a single value|Not compatible with requested type|Not a matrix"

# Calls fun with args under a time limit; returns the error (or NULL) and the number of warnings.
fuzz_call <- function(fun, args, seconds = 20) {
  n_warn <- 0L
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  cond <- withCallingHandlers(
    tryCatch({
      do.call(fun, args)
      NULL
    }, error = function(e) e,
    interrupt = function(i) simpleCondition("interrupted: the call did not end in time")),
    warning = function(w) {
      # R's own conversion of a double too large for an integer argument warns once before the
      # routine runs; that is R's, not the routine's.
      if (!grepl("NAs introduced by coercion", conditionMessage(w))) n_warn <<- n_warn + 1L
      invokeRestart("muffleWarning")
    })
  list(cond = cond, warnings = n_warn)
}

# What is wrong with the outcome of a call with argument `arg` bad, or "" when it is a clear R
# error that names the argument (or one of its aliases, or is a conversion error of the frame).
fuzz_problem <- function(res, arg, aliases = character()) {
  cond <- res$cond
  if (res$warnings > 0L) return(sprintf("%d warnings", res$warnings))
  if (is.null(cond)) return("no error")
  msg <- conditionMessage(cond)
  if (!inherits(cond, "error")) return(msg)
  if (grepl(fuzz_raw_text, msg)) return(paste("raw C++ text:", msg))
  if (grepl(fuzz_frame_text, msg)) return("")
  names_ok <- c(arg, aliases)
  named <- function(a) grepl(paste0("`", a), msg, fixed = TRUE) || grepl(paste0("'", a, "'"), msg,
                                                                         fixed = TRUE)
  if (!any(vapply(names_ok, named, logical(1)))) {
    return(paste("message names no argument:", msg))
  }
  ""
}

# Runs every bad value of every argument of one case; returns a character vector of problems,
# each prefixed by the case, the argument and the bad value.
fuzz_run_case <- function(case) {
  valid <- fuzz_call(case$fun, case$args)
  if (!is.null(valid$cond) || valid$warnings > 0L) {
    return(sprintf("%s: the valid call fails: %s", case$name,
                   if (is.null(valid$cond)) "warnings" else conditionMessage(valid$cond)))
  }
  problems <- character()
  for (arg in names(case$bad)) {
    for (k in seq_along(case$bad[[arg]])) {
      args <- case$args
      args[arg] <- list(case$bad[[arg]][[k]])
      p <- fuzz_problem(fuzz_call(case$fun, args), arg, case$aliases[[arg]])
      if (nzchar(p)) {
        problems <- c(problems, sprintf("%s(%s = <bad value %d: %s>): %s", case$name, arg, k,
                                        paste(utils::capture.output(str(case$bad[[arg]][[k]],
                                          give.head = FALSE, vec.len = 2))[1], collapse = ""),
                                        p))
      }
    }
  }
  problems
}

# Bad values of an exported function's argument, from its valid value: NA, NaN, a string, two
# values, infinities and an empty vector for numbers; NA, a string and two values for flags and
# strings; for vectors an empty one, a string, an NA and a negative element. `null` adds NULL
# (for arguments where NULL is not a valid choice).
bad_for <- function(v, null = TRUE) {
  out <- if (is.character(v)) {
    list(NA_character_, "no such choice", c(v, v), 1)
  } else if (is.logical(v) && length(v) == 1L) {
    list(NA, "a", c(v, v), 1.5)
  } else if (is.numeric(v) && length(v) == 1L && is.null(dim(v))) {
    list(NA_real_, NaN, "a", c(v, v), Inf, -Inf)
  } else {
    with_el <- function(x) {
      v[1] <- x
      v
    }
    list(v[0], "a", with_el(NA), with_el(-1))
  }
  if (null) c(list(NULL), out) else out
}

# A case for an exported function: every argument in `args` gets bad_for() values, except those
# named in `nullable` (NULL is valid there) which get them without NULL, and those named in `skip`
# which get none; `extra` adds values (to skipped arguments too).
fuzz_export <- function(name, fun, args, nullable = character(), extra = list(),
                        skip = character(), aliases = list()) {
  bad <- list()
  for (a in names(args)) {
    generic <- if (a %in% skip) list() else bad_for(args[[a]], null = !(a %in% nullable))
    if (length(generic) + length(extra[[a]]) > 0L) bad[[a]] <- c(generic, extra[[a]])
  }
  fuzz_case(name, fun, args, bad, aliases)
}
