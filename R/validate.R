# Argument checks shared by every design. Each check stops with a message that names the argument,
# says what it must be and shows what it got, before anything native runs.

# Short description of a value for an error message.
dw_describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.object(x) && !is.data.frame(x) && !is.factor(x)) {
    return(sprintf("an object of class %s", paste(class(x), collapse = "/")))
  }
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
  if (!ok && is.numeric(x) && is.null(dim(x)) && length(x) >= min_len) {
    check_elements(x, name, !is.na(x) & x >= 0 & x <= 1, "a probability in [0, 1]")
  }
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
  if (!ok && is.numeric(x) && is.null(dim(x)) && length(x) >= 1L) {
    check_elements(x, name, is.finite(x) & abs(x - round(x)) < 1e-8 & x >= lower &
                     x <= .Machine$integer.max,
                   sprintf("a whole number of at least %s", format(lower)))
  }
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

# The run settings every simulate_oc() method takes; returns n_sims as checked.
check_oc_run <- function(n_sims, seed, progress, keep_trials) {
  n_sims <- check_n_sims(n_sims)
  check_seed(seed)
  check_flag(progress, "progress")
  check_flag(keep_trials, "keep_trials")
  n_sims
}

# The design's start dose must be one of the J doses of the scenario, given as `what`.
check_start_in_scenario <- function(design, J, what) {
  if (design$start_dose > J) {
    dw_abort(sprintf("`start_dose` of the design (%d) must be one of the %d doses of %s.",
                     design$start_dose, J, what))
  }
  invisible(design)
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

# The first element of a vector that fails its check, named: "`true_tox[3]` must be ..., not 1.2."
check_elements <- function(x, name, good, what) {
  good[is.na(good)] <- FALSE
  bad <- which(!good)
  if (length(bad)) {
    k <- bad[1]
    dw_abort(sprintf("`%s[%d]` must be %s, not %s.", name, k, what, dw_describe(x[[k]])))
  }
  invisible(x)
}

# Arguments that reached a method's `...` are misspelt or do not belong to it: an error that
# names them and lists the arguments the method takes. Call as check_dots(...) from the method.
check_dots <- function(...) {
  if (...length() == 0L) return(invisible())
  fn <- sys.function(sys.parent())
  call <- sys.call(sys.parent())
  fun_name <- if (is.call(call) && is.name(call[[1]])) as.character(call[[1]]) else "this function"
  fun_name <- sub("\\.[A-Za-z0-9_]+_design$", "", fun_name)
  nm <- names(substitute(list(...)))[-1]
  if (is.null(nm)) nm <- rep("", ...length())
  known <- setdiff(names(formals(fn)), "...")
  named <- nm[nzchar(nm)]
  known <- paste0("`", known, "`", collapse = ", ")
  if (length(named)) {
    dw_abort(sprintf("Unknown %s %s in %s(); check the spelling. Its arguments are %s.",
                     if (length(named) == 1L) "argument" else "arguments",
                     paste0("`", named, "`", collapse = ", "), fun_name, known))
  }
  dw_abort(sprintf("%s() got %d unnamed %s more than it takes. Its arguments are %s.", fun_name,
                   length(nm), if (length(nm) == 1L) "argument" else "arguments", known))
}

# The error of a generic's default method: a design of the package that lacks the method is named
# by its class and pointed to what it has; anything else is described.
dw_no_method <- function(design, generic, what, alternatives = character()) {
  if (inherits(design, "dw_design")) {
    cls <- class(design)[1]
    has <- alternatives[vapply(alternatives, function(g) {
      !is.null(utils::getS3method(g, cls, optional = TRUE))
    }, logical(1))]
    dw_abort(sprintf("`design` is a %s, which has no %s%s.", cls, what,
                     if (length(has)) sprintf("; use %s()", has[1]) else ""))
  }
  dw_abort(sprintf("`design` must be a design object of this package, such as one from %s, not %s.",
                   switch(generic, select_obd = "boin12_design()",
                                replay_trial = "backfill_design()", "boin_design()"),
                   dw_describe(design)))
}

# A rate whose default is derived from another setting (p_tox = 1.4 * target): when the derived
# value leaves its range, the error names the setting the user gave and the default's formula,
# never the derived number alone.
check_default_upper_rate <- function(x, name = "target", derived = "p_tox", factor = 1.4) {
  if (is_single_number(x) && x > 0 && x < 1 && !(factor * x < 1)) {
    dw_abort(sprintf(paste0("`%s` must be below %s when `%s` is left at its default %s * %s ",
                            "(an overly toxic rate, below 1), not %s; give `%s` for a target ",
                            "this high."), name, format(signif(1 / factor, 3)), derived,
                     format(factor), name, format(x), derived))
  }
  invisible(x)
}

# The least number of patients a dose needs for selection cannot exceed the patients the design
# treats.
check_min_n_mtd <- function(min_n_mtd, planned) {
  if (min_n_mtd > planned) {
    dw_abort(sprintf(paste0("`min_n_mtd` must be at most the design's sample size of %d patients ",
                            "(no dose could ever be selected), not %d."), planned, min_n_mtd))
  }
  invisible(min_n_mtd)
}

# ---- Designs as built ----
# A constructor returns dw_seal(<design>): the object carries, in an environment attribute, a
# copy of itself as built. dw_check_design() runs before any method sends a design to the engine
# and refuses an object changed since (d$cohort_size <- 0, a shortened table): the constructor
# validated the settings and computed the tables together, and nothing checks them again. The
# environment is serialised with the object, so the check holds after saveRDS()/readRDS() and on
# parallel workers; identical() makes it cheap.

dw_seal <- function(design) {
  attr(design, "dw_as_built") <- NULL
  env <- new.env(parent = emptyenv())
  env$design <- design
  attr(design, "dw_as_built") <- env
  design
}

dw_check_design <- function(design) {
  if (!inherits(design, "dw_design")) return(invisible(design))
  env <- attr(design, "dw_as_built", exact = TRUE)
  ctor <- paste0(sub("_design$", "", class(design)[1]), "_design()")
  if (!is.environment(env) || !exists("design", envir = env, inherits = FALSE)) {
    dw_abort(sprintf(paste0("`design` was not built by its constructor (or lost its record of ",
                            "how it was built); build it again with %s."), ctor))
  }
  bare <- design
  attr(bare, "dw_as_built") <- NULL
  built <- get("design", envir = env, inherits = FALSE)
  if (identical(bare, built)) return(invisible(design))
  dw_abort(sprintf(paste0("`design` was changed after it was built (%s); its settings and ",
                          "tables are checked and computed together, so build it again with %s ",
                          "instead of editing the object."), dw_design_changes(bare, built),
                   ctor))
}

# What differs between a design and the design as built, in words.
dw_design_changes <- function(x, built) {
  if (!identical(class(x), class(built))) {
    return(sprintf("its class is %s, not %s", paste(class(x), collapse = "/"),
                   paste(class(built), collapse = "/")))
  }
  if (!is.list(x)) return("it is no longer a list")
  nx <- names(x)
  nb <- names(built)
  added <- setdiff(nx, nb)
  removed <- setdiff(nb, nx)
  common <- intersect(nb, nx)
  changed <- common[!vapply(common, function(k) identical(x[[k]], built[[k]]), logical(1))]
  parts <- c(if (length(changed)) sprintf("`%s` changed", paste(changed, collapse = "`, `")),
             if (length(added)) sprintf("`%s` added", paste(added, collapse = "`, `")),
             if (length(removed)) sprintf("`%s` removed", paste(removed, collapse = "`, `")))
  if (!length(parts)) parts <- "its attributes changed"
  paste(parts, collapse = "; ")
}
