#' Dosewright: Bayesian optimal interval designs for dose-finding trials
#'
#' Designs of the BOIN family for phase I and phase I/II trials: each has a
#' constructor (`boin_design()`, ...) that computes the design's tables, a
#' [simulate_oc()] method for its operating characteristics, and single-trial
#' functions ([select_mtd()], [select_obd()], [next_dose()]) for a real trial.
#' Simulations run in C++ on R's random number generator, so `set.seed()`
#' (or the `seed` argument) makes them reproducible.
#'
#' @keywords internal
#' @useDynLib Dosewright, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
