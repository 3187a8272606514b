library(testthat)
library(Dosewright)

test_check("Dosewright")
